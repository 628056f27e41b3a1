#pragma once
// Runs blocking device calls (hidraw write, HIDIOCGINPUT) on a thread of its
// own so that the caller's wait can be bounded. The kernel offers no way to
// cancel such a call once it sits in the USB core, so a call that outlives its
// caller's deadline is abandoned: the caller is told TimedOut at once, and the
// call finishes here on its own (the USB core ends every transfer after its
// own timeout, up to 5 s, and at once when the device is removed); its result
// is dropped.
//
// One call may make several blocking transfers (a whole multi-report
// operation): it marks each one with Steps::Begin/End, and the caller's bound
// follows the transfer in progress. The caller sleeps until the call ends or
// the open transfer's deadline passes, so an operation of many transfers
// costs one hand-over to this thread, not one per transfer. Between transfers
// (protocol waits on the caller's clock) the call cannot be abandoned, so
// what the call touches there stays alive: its caller is still waiting.
//
// The runner is never blocked on an abandoned call: destroying it while one
// is still in flight lets its thread go (detached) and returns at once. That
// thread ends as soon as the call returns. The thread is never killed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ovra {

// The runner's thread, by name (for what a benchmark or a profiler shows).
inline constexpr const char* kHidTransferThreadName = "hid-transfer";

class BoundedCallRunner {
    struct State;

public:
    using TimePoint = std::chrono::steady_clock::time_point;

    BoundedCallRunner();
    // Returns without waiting for an abandoned call (see above).
    ~BoundedCallRunner();
    BoundedCallRunner(const BoundedCallRunner&) = delete;
    BoundedCallRunner& operator=(const BoundedCallRunner&) = delete;

    enum class Outcome { Done, TimedOut, Busy };

    // Handed to a call on the runner's thread.
    class Steps {
    public:
        // Before a blocking transfer that must end by `deadline`. False when
        // the caller has given the call up: the transfer must not start.
        bool Begin(TimePoint deadline);
        // After it. False when the caller gave up while it ran: its result
        // is dropped, and nothing the caller owns may be touched any more.
        bool End();
        // True once the caller gave the call up.
        bool Abandoned();

    private:
        friend class BoundedCallRunner;
        explicit Steps(State& state) : state_(state) {}
        State& state_;
    };

    // Runs `call` and waits until it returned or the deadline of the transfer
    // it has open (Steps::Begin) passed. Busy: an earlier call that timed out
    // is still in flight and did not end before `startDeadline`, so `call`
    // was not started. `call` must own everything it touches outside its
    // transfers' gaps: it may run after Run() returned, and after the runner
    // is gone.
    Outcome RunSteps(std::function<void(Steps&)> call, TimePoint startDeadline);

    // One blocking call that must end by `deadline`.
    Outcome Run(std::function<void()> call, TimePoint deadline);

private:
    // Shared with the thread, which may outlive the runner.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::function<void(Steps&)> pending;
        bool busy = false;  // a call is queued or running
        bool stopping = false;
        std::uint64_t started = 0;   // calls handed over
        std::uint64_t finished = 0;  // calls returned
        // The running call: its open transfer and whether its caller gave up.
        bool inTransfer = false;
        TimePoint transferDeadline{};
        bool abandoned = false;
        // Until when the caller sleeps; a transfer due earlier wakes it.
        TimePoint callerWakes = TimePoint::max();
    };
    static void Loop(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace ovra
