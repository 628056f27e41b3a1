/*
 * Collects what the music code under test emits: notices through a Notifier and audio packets
 * through a PacketCallback. Both lists sit behind mutexes, so test threads can read while capture
 * threads write. Also offers line matching with digit holes and a polling wait for conditions that
 * settle asynchronously. PacketLog pairs its list with a condition variable, so WaitForCount wakes
 * as soon as enough packets have arrived.
 */
#pragma once
// Small helpers shared by the music tests.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Notifier.h"
#include "service/music/AudioCapture.h"

namespace ovra::music::testing {

class RecordingNotifier final : public Notifier {
public:
    void Notify(std::string_view text, std::string_view caption) override {
        std::lock_guard lock(mutex_);
        // Each notice is stored as "caption: text", in arrival order.
        notices_.push_back(std::string(caption) + ": " + std::string(text));
    }
    std::vector<std::string> Notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> notices_;
};

// A copy of every packet the capture delivered.
struct ReceivedPacket {
    std::vector<std::int16_t> samples;
    std::uint32_t frames;
    std::uint16_t channels;
    std::uint32_t sampleRate;
    std::uint32_t flags;
};

class PacketLog {
public:
    PacketCallback Callback() {
        // Copies frames times channels samples; for example, 480 frames of 2 channels copies 960.
        // The lambda captures this, so the PacketLog must outlive any holder of the callback.
        return [this](const CapturedPacket& p) {
            ReceivedPacket copy{std::vector<std::int16_t>(p.samples, p.samples + std::size_t{p.frames} * p.channels),
                                p.frames, p.channels, p.sampleRate, p.flags};
            {
                std::lock_guard lock(mutex_);
                packets_.push_back(std::move(copy));
            }
            // Notified after the lock is released, so a woken waiter can take the lock at once.
            changed_.notify_all();
        };
    }
    bool WaitForCount(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // Returns false when the limit passes with fewer than count packets logged.
        return changed_.wait_for(lock, limit, [&] { return packets_.size() >= count; });
    }
    std::vector<ReceivedPacket> Packets() const {
        std::lock_guard lock(mutex_);
        return packets_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ReceivedPacket> packets_;
};

// True when `line` equals `pattern` with each "%u" standing for one or more
// digits (pass and frame counters depend on how wakes and packets meet).
inline bool MatchesLine(std::string_view line, std::string_view pattern) {
    // Handles the first "%u" and matches the rest recursively. For example, "pass 12 frames 3"
    // against "pass %u frames %u": the prefix "pass " matches, the digits 12 are consumed, and "
    // frames 3" is then matched against " frames %u".
    const auto hole = pattern.find("%u");
    if (hole == std::string_view::npos) return line == pattern;
    if (line.substr(0, hole) != pattern.substr(0, hole)) return false;
    std::size_t digits = hole;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    // A hole must take at least one digit, so "pass  frames" never matches "pass %u frames".
    if (digits == hole) return false;
    return MatchesLine(line.substr(digits), pattern.substr(hole + 2));
}

template <class Log>
bool HasLineMatching(const Log& log, std::string_view pattern) {
    for (const auto& line : log.Texts())
        if (MatchesLine(line, pattern)) return true;
    return false;
}

// Polls `condition` until it holds or `limit` passes.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The condition is tested before the deadline, so one that already holds succeeds even
        // with a zero limit; otherwise it is retried every 2 ms.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace ovra::music::testing
