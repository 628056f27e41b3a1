#include "platform/linux/hid/BoundedCallRunner.h"

#include <pthread.h>

namespace ovra {

bool BoundedCallRunner::Steps::Begin(TimePoint deadline) {
    bool wakeCaller = false;
    {
        std::lock_guard lock(state_.mutex);
        if (state_.abandoned) return false;
        state_.inTransfer = true;
        state_.transferDeadline = deadline;
        wakeCaller = deadline < state_.callerWakes;
    }
    // Only when the caller sleeps past this transfer's deadline (it waited
    // through a gap between transfers, or this bound is shorter): in the
    // usual run it already sleeps until the first transfer's deadline.
    if (wakeCaller) state_.changed.notify_all();
    return true;
}

bool BoundedCallRunner::Steps::End() {
    std::lock_guard lock(state_.mutex);
    state_.inTransfer = false;
    return !state_.abandoned;
}

bool BoundedCallRunner::Steps::Abandoned() {
    std::lock_guard lock(state_.mutex);
    return state_.abandoned;
}

BoundedCallRunner::BoundedCallRunner()
    : state_(std::make_shared<State>()), thread_([state = state_] { Loop(state); }) {
    pthread_setname_np(thread_.native_handle(), kHidTransferThreadName);
}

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

BoundedCallRunner::Outcome BoundedCallRunner::RunSteps(std::function<void(Steps&)> call,
                                                       TimePoint startDeadline) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (!state.changed.wait_until(lock, startDeadline, [&] { return !state.busy; })) return Outcome::Busy;
    state.pending = std::move(call);
    state.busy = true;
    state.inTransfer = false;
    state.transferDeadline = TimePoint::min();
    state.abandoned = false;
    const std::uint64_t ticket = ++state.started;
    state.changed.notify_all();
    for (;;) {
        if (state.finished >= ticket) break;
        if (state.inTransfer && std::chrono::steady_clock::now() >= state.transferDeadline) {
            // Told at once; the call learns it at its next Begin/End.
            state.abandoned = true;
            state.callerWakes = TimePoint::max();
            return Outcome::TimedOut;
        }
        // Between transfers the call waits on its caller's clock and cannot
        // be given up. Sleep until the last transfer's deadline (the next
        // one's is later, so it need not wake us) or, past that, until a
        // transfer begins and wakes us.
        const auto now = std::chrono::steady_clock::now();
        state.callerWakes = state.inTransfer || state.transferDeadline > now ? state.transferDeadline
                                                                             : TimePoint::max();
        if (state.callerWakes == TimePoint::max())
            state.changed.wait(lock);
        else
            state.changed.wait_until(lock, state.callerWakes);
    }
    state.callerWakes = TimePoint::max();
    return Outcome::Done;
}

BoundedCallRunner::Outcome BoundedCallRunner::Run(std::function<void()> call, TimePoint deadline) {
    return RunSteps(
        [call = std::move(call), deadline](Steps& steps) {
            if (!steps.Begin(deadline)) return;
            call();
            steps.End();
        },
        deadline);
}

void BoundedCallRunner::Loop(const std::shared_ptr<State>& state) {
    Steps steps(*state);
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->stopping || state->pending; });
        if (state->stopping) {
            // A call still queued was abandoned before it started: with the
            // runner gone nobody wants it sent.
            state->pending = nullptr;
            return;
        }
        std::function<void(Steps&)> call = std::move(state->pending);
        state->pending = nullptr;
        lock.unlock();
        call(steps);
        call = nullptr;  // release what the call owned before reporting it done
        lock.lock();
        ++state->finished;
        state->busy = false;
        state->inTransfer = false;
        state->changed.notify_all();
    }
}

}  // namespace ovra
