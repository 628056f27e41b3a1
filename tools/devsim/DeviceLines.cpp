/*
 * Writes device lines and '#' notes, each stamped with milliseconds since construction, to
 * standard output or to a log file it opened itself. Show remembers the last text per device and
 * prints only when it changes. Note always prints to standard output and repeats into the log file
 * when one is open. One mutex serialises both, so lines from several threads never interleave.
 */
#include "tools/devsim/DeviceLines.h"

namespace ovra::devsim {

DeviceLines::DeviceLines(const std::string& logFile) {
    if (logFile.empty()) {
        lines_ = stdout;
    } else {
        lines_ = std::fopen(logFile.c_str(), "w");
        // If fopen fails, lines_ stays null and ownFile_ false; Ok() reports this, and the
        // destructor closes nothing.
        ownFile_ = lines_ != nullptr;
    }
}

DeviceLines::~DeviceLines() {
    // Standard output is never closed, only a file opened here.
    if (ownFile_) std::fclose(lines_);
}

std::chrono::milliseconds DeviceLines::Elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
}

void DeviceLines::Show(std::string_view device, const std::string& shows, std::optional<int> frame) {
    std::lock_guard lock(mutex_);
    auto it = lastShown_.find(device);
    // The frame is not part of the comparison, so a change in frame alone prints nothing.
    if (it != lastShown_.end() && it->second == shows) return;
    // std::less<> lets find take the string_view directly; a new device is inserted with an empty
    // text and filled just below.
    if (it == lastShown_.end()) it = lastShown_.emplace(std::string(device), std::string()).first;
    it->second = shows;
    const std::string frameField = frame ? " frame=" + std::to_string(*frame) : std::string();
    std::fprintf(lines_, "t=%lld %.*s %s%s\n", static_cast<long long>(Elapsed().count()),
                 static_cast<int>(device.size()), device.data(), shows.c_str(), frameField.c_str());
    std::fflush(lines_);
}

void DeviceLines::Note(std::string_view text) {
    std::lock_guard lock(mutex_);
    std::fprintf(stdout, "# %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
    // When lines_ is standard output, the note was already printed above, so it is written only
    // once.
    if (ownFile_) {
        std::fprintf(lines_, "# t=%lld %.*s\n", static_cast<long long>(Elapsed().count()),
                     static_cast<int>(text.size()), text.data());
        std::fflush(lines_);
    }
}

}  // namespace ovra::devsim
