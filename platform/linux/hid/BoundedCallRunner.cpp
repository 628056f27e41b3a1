#include "platform/linux/hid/BoundedCallRunner.h"

namespace ovra {

BoundedCallRunner::BoundedCallRunner()
    : state_(std::make_shared<State>()), thread_([state = state_] { Loop(state); }) {}

BoundedCallRunner::~BoundedCallRunner() {
    bool abandonedCallInFlight = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        // Nobody is inside Run() any more, so a busy runner holds a call whose
        // caller has already been told TimedOut.
        abandonedCallInFlight = state_->busy;
    }
    state_->changed.notify_all();
    if (abandonedCallInFlight)
        thread_.detach();  // it ends when the call returns; it holds its own state
    else
        thread_.join();
}

BoundedCallRunner::Outcome BoundedCallRunner::Run(std::function<void()> call,
                                                  std::chrono::steady_clock::time_point deadline) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (!state.changed.wait_until(lock, deadline, [&] { return !state.busy; })) return Outcome::Busy;
    state.pending = std::move(call);
    state.busy = true;
    const std::uint64_t ticket = ++state.started;
    state.changed.notify_all();
    if (!state.changed.wait_until(lock, deadline, [&] { return state.finished >= ticket; }))
        return Outcome::TimedOut;
    return Outcome::Done;
}

void BoundedCallRunner::Loop(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->stopping || state->pending; });
        if (state->stopping) {
            // A call still queued was abandoned before it started: with the
            // runner gone nobody wants it sent.
            state->pending = nullptr;
            return;
        }
        std::function<void()> call = std::move(state->pending);
        state->pending = nullptr;
        lock.unlock();
        call();
        call = nullptr;  // release what the call owned before reporting it done
        lock.lock();
        ++state->finished;
        state->busy = false;
        state->changed.notify_all();
    }
}

}  // namespace ovra
