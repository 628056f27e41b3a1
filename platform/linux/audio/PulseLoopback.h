#pragma once
// Loopback adapter on the sound server's asynchronous client API: records the
// monitor source of the current default sink as 32-bit float frames at the
// sink's rate and channel count, handed out in packets of `packet` (10 ms: a
// 10 ms device period, 480 frames at 48 kHz).
//
// The server is asked for the sound in larger pieces of `delivery` (50 ms),
// which the stream cuts into those same packets, and the capture thread is
// woken once per delivery: the analysis and the colours do not change, but
// the capture wakes twice per 100 ms music pass instead of ten times (a wake
// every 10 ms cost more CPU than a plain recorder). The server sends smaller
// pieces while another client of the same sink asks for a lower latency
// (5 ms behind a player asking for 20 ms); the session's loop then takes
// them at most once per `pace` (25 ms, at most a delivery) while a stream
// runs, all that queued meanwhile at once, instead of waking for each.
//
// Each session runs its own main loop thread; callbacks come from that
// loop's thread. Every wait for the server is bounded by `serverTimeout`.

#include <algorithm>
#include <chrono>

#include "platform/AudioLoopback.h"

namespace ovra {

// The name of each session's loop thread (as the process's task list shows it).
inline constexpr const char* kSoundLoopThreadName = "sound-loop";

class PulseLoopback final : public AudioLoopback {
public:
    explicit PulseLoopback(std::chrono::milliseconds serverTimeout = std::chrono::seconds(5),
                           std::chrono::milliseconds packet = std::chrono::milliseconds(10),
                           std::chrono::milliseconds delivery = std::chrono::milliseconds(50),
                           std::chrono::milliseconds pace = std::chrono::milliseconds(25))
        : serverTimeout_(serverTimeout),
          packet_(packet),
          delivery_(std::max(delivery, packet)),
          pace_(std::min(pace, delivery_)) {}

    LoopbackStatus Connect(std::unique_ptr<LoopbackSession>* session) override;

private:
    std::chrono::milliseconds serverTimeout_;
    std::chrono::milliseconds packet_;
    std::chrono::milliseconds delivery_;
    std::chrono::milliseconds pace_;
};

}  // namespace ovra
