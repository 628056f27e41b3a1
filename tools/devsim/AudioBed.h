#pragma once
// devsim --audio: a private sound server with one playback device (a null
// sink, the default) whose monitor the music capture hears, and the audio
// events played on it. Tones run until the next audio event.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "sim/audio/PulseTestbed.h"
#include "tools/devsim/DeviceLines.h"

namespace ovra::devsim {

class AudioBed {
public:
    // Starts the server; the PULSE_* variables point the programs started
    // inside at it. Null with `error` filled on failure.
    static std::unique_ptr<AudioBed> Start(DeviceLines& lines, std::string& error);
    ~AudioBed();
    AudioBed(const AudioBed&) = delete;
    AudioBed& operator=(const AudioBed&) = delete;

    void Tone(double hertz);
    void Silence();
    void RemoveOutput();  // the playback device disappears
    void StopServer();
    void StartServer();

    // Processes of the bed itself (not to be stopped as left-overs).
    bool IsOwnProcess(pid_t pid) const;

private:
    explicit AudioBed(DeviceLines& lines) : lines_(lines) {}
    bool AddOutput(std::string& error);  // with mutex_ held
    void StopPlayerLocked();

    DeviceLines& lines_;
    std::unique_ptr<sim::PulseTestbed> bed_;
    mutable std::mutex mutex_;
    int sinkModule_ = -1;
    pid_t listener_ = -1;  // keeps the null sink in short blocks
    pid_t player_ = -1;    // process group of the running tone
};

}  // namespace ovra::devsim
