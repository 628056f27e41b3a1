#pragma once
// Runs blocking device calls (hidraw write, HIDIOCGINPUT) on a thread of its
// own so that the caller's wait can be bounded. The kernel offers no way to
// cancel such a call once it sits in the USB core, so a call that outlives its
// caller's deadline is abandoned: the caller is told TimedOut at once, and the
// call finishes here on its own (the USB core ends every transfer after its
// own timeout, up to 5 s, and at once when the device is removed); its result
// is dropped.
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

class BoundedCallRunner {
public:
    BoundedCallRunner();
    // Returns without waiting for an abandoned call (see above).
    ~BoundedCallRunner();
    BoundedCallRunner(const BoundedCallRunner&) = delete;
    BoundedCallRunner& operator=(const BoundedCallRunner&) = delete;

    enum class Outcome { Done, TimedOut, Busy };

    // Runs `call` and waits until it returned or `deadline` passed. Busy: an
    // earlier call that timed out is still in flight and did not end before
    // the deadline, so `call` was not started. `call` must own everything it
    // touches: it may run after Run() returned, and after the runner is gone.
    Outcome Run(std::function<void()> call, std::chrono::steady_clock::time_point deadline);

private:
    // Shared with the thread, which may outlive the runner.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::function<void()> pending;
        bool busy = false;  // a call is queued or running
        bool stopping = false;
        std::uint64_t started = 0;   // calls handed over
        std::uint64_t finished = 0;  // calls returned
    };
    static void Loop(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace ovra
