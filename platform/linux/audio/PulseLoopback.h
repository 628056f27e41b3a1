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
// pieces while another client of the same sink asks for a lower latency; the
// client library's thread then wakes for each of them, the capture does not.
//
// Each session runs its own threaded main loop; callbacks come from that
// loop's thread. Every wait for the server is bounded by `serverTimeout`.

#include <algorithm>
#include <chrono>

#include "platform/AudioLoopback.h"

namespace ovra {

class PulseLoopback final : public AudioLoopback {
public:
    explicit PulseLoopback(std::chrono::milliseconds serverTimeout = std::chrono::seconds(5),
                           std::chrono::milliseconds packet = std::chrono::milliseconds(10),
                           std::chrono::milliseconds delivery = std::chrono::milliseconds(50))
        : serverTimeout_(serverTimeout), packet_(packet), delivery_(std::max(delivery, packet)) {}

    LoopbackStatus Connect(std::unique_ptr<LoopbackSession>* session) override;

private:
    std::chrono::milliseconds serverTimeout_;
    std::chrono::milliseconds packet_;
    std::chrono::milliseconds delivery_;
};

}  // namespace ovra
