#pragma once
// What devsim prints. A device line for every change of what a virtual device
// shows, stamped with the milliseconds since devsim started:
//   t=<ms> headset|mic on|off effect=<name> color=<RRGGBB> mode=<n> [frame=<n>]
// They go to standard output, or to the --log file. Every other line starts
// with '#' and goes to standard output (and, stamped the same way, into the
// log file too, so that the file alone is the whole timeline).

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ovra::devsim {

class DeviceLines {
public:
    // `logFile` empty: device lines on standard output.
    explicit DeviceLines(const std::string& logFile);
    ~DeviceLines();
    DeviceLines(const DeviceLines&) = delete;
    DeviceLines& operator=(const DeviceLines&) = delete;

    bool Ok() const { return lines_ != nullptr; }

    // A device line, unless `shows` is what the device showed already. A
    // family with an animation frame counter passes its frame: it ends the
    // line but is not a change of its own (it moves every frame).
    void Show(std::string_view device, const std::string& shows, std::optional<int> frame = std::nullopt);
    // A '#' line.
    void Note(std::string_view text);

    std::chrono::milliseconds Elapsed() const;

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    FILE* lines_ = nullptr;
    bool ownFile_ = false;
    std::map<std::string, std::string, std::less<>> lastShown_;
};

}  // namespace ovra::devsim
