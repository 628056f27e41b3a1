#pragma once
// A private sound server for tests and benchmarks: a daemon of its own (no
// desktop session), in a fresh temporary folder, reached only by this process
// and the children it starts (the PULSE_* variables point there while the
// test bed lives). Null sinks stand in for playback devices; tones are
// written with sox and played with pacat. The server's processes are direct
// children and are stopped by their process ids.
//
// Two servers, as desktops run them: PulseAudio itself, or PipeWire with its
// PulseAudio-compatible server (pipewire, wireplumber and pipewire-pulse on a
// private session bus, with the runtime, state and configuration folders
// inside the test bed's folder). OVRA_SOUND_SERVER=pipewire selects PipeWire
// for Start(error); clients talk to both through the same protocol.
//
// Each instance uses its own folder, so test programs running side by side
// (ctest -j) never meet. One instance per process at a time.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ovra::sim {

enum class SoundServer { PulseAudio, PipeWire };

class PulseTestbed {
public:
    // The server named by OVRA_SOUND_SERVER ("pipewire", else PulseAudio).
    static SoundServer ServerFromEnvironment();
    static const char* ServerName(SoundServer server);

    // Starts the server with only the native protocol and no sink of ours
    // (PipeWire always keeps its "Dummy Output" sink while no other sink
    // exists). Null and `error` filled when it could not be started.
    static std::unique_ptr<PulseTestbed> Start(std::string* error);
    static std::unique_ptr<PulseTestbed> Start(SoundServer server, std::string* error);
    ~PulseTestbed();
    PulseTestbed(const PulseTestbed&) = delete;
    PulseTestbed& operator=(const PulseTestbed&) = delete;

    // Loads a null sink; returns its module index, or -1.
    int LoadNullSink(const std::string& name, unsigned rate = 48000, unsigned channels = 2,
                     const std::string& format = "float32le");
    bool UnloadModule(int index);
    bool SetDefaultSink(const std::string& name);
    std::string DefaultSink();

    // A null sink works in 2 s blocks while no client asks for low latency,
    // so a fresh capture may wait seconds for its first data. This keeps a
    // 10 ms recorder on the sink's monitor (returns its pid; StopChild ends it).
    pid_t KeepResponsive(const std::string& sink);

    // Plays a sine into `sink` in the background (returns the player's pid,
    // or -1). The tone file is made first, so playing starts at once.
    pid_t PlayTone(const std::string& sink, double hertz, double seconds, double volume, unsigned rate = 48000,
                   unsigned channels = 2, int latencyMs = 20);
    // The two halves of PlayTone: write the tone file (path returned, empty
    // on failure), then play it into a sink.
    std::string MakeTone(double hertz, double seconds, double volume, unsigned rate = 48000, unsigned channels = 2);
    pid_t PlayFile(const std::string& sink, const std::string& file, unsigned rate = 48000, unsigned channels = 2,
                   int latencyMs = 20);
    // Starts `argv` in the background with this test bed's environment.
    pid_t Spawn(const std::vector<std::string>& argv);
    // Waits for a child started by Spawn/PlayTone; kills it when the time
    // is up. True when it exited with status 0.
    static bool WaitChild(pid_t pid, std::chrono::milliseconds limit);
    static void StopChild(pid_t pid);

    // Runs a command to its end (bounded); its standard output into `out`.
    bool Run(const std::vector<std::string>& argv, std::string* out = nullptr,
             std::chrono::milliseconds limit = std::chrono::seconds(10));

    // The server dies at once (SIGKILL), as a crashed server would; every
    // sink loaded into it is gone.
    void KillDaemon();
    // Starts the server again in the same folder after KillDaemon (a restart
    // of the user's sound server). False with `error` when it did not come up.
    bool RestartDaemon(std::string* error);
    // The process that serves the clients (for CPU figures).
    pid_t DaemonPid() const { return server_.empty() ? -1 : server_.back(); }
    // Whether `pid` is one of the test bed's own server processes.
    bool IsServerProcess(pid_t pid) const {
        return pid == bus_ || std::find(server_.begin(), server_.end(), pid) != server_.end();
    }
    SoundServer Server() const { return kind_; }
    const std::string& Folder() const { return folder_; }
    std::string ServerAddress() const;

private:
    explicit PulseTestbed(SoundServer kind) : kind_(kind) {}
    bool Launch(std::string* error);
    bool LaunchPulseAudio(std::string* error);
    bool LaunchPipeWire(std::string* error);
    // Waits until `pactl info` answers (the server may still die meanwhile).
    bool WaitUntilServing(std::chrono::seconds limit, std::string* error);
    void StopServer();

    SoundServer kind_;
    std::string folder_;
    std::vector<pid_t> server_;  // in start order; the last one serves the clients
    pid_t bus_ = -1;             // PipeWire's private session bus
    int tones_ = 0;
    std::vector<std::pair<std::string, std::string>> savedEnvironment_;
};

}  // namespace ovra::sim
