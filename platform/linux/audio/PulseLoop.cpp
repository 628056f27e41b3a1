#include "platform/linux/audio/PulseLoop.h"

#include "platform/linux/audio/PulseLoopback.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace ovra::pulse {

using Clock = std::chrono::steady_clock;

PulseLoop::PulseLoop(std::chrono::milliseconds pace) : pace_(pace) {}

PulseLoop::~PulseLoop() {
    Stop();
    if (loop_) pa_mainloop_free(loop_);
}

bool PulseLoop::Create() {
    loop_ = pa_mainloop_new();
    if (!loop_) return false;
    pa_mainloop_set_poll_func(loop_, Poll, this);
    return true;
}

bool PulseLoop::Start() {
    try {
        thread_ = std::thread(&PulseLoop::Run, this);
    } catch (const std::system_error&) {
        return false;
    }
    pthread_setname_np(thread_.native_handle(), kSoundLoopThreadName);
    return true;
}

void PulseLoop::Run() {
    std::lock_guard lock(mutex_);
    pa_mainloop_run(loop_, nullptr);
}

void PulseLoop::Stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    Lock();
    pa_mainloop_quit(loop_, 0);  // wakes the poll
    Unlock();
    thread_.join();
}

void PulseLoop::Lock() {
    ++lockers_;
    NotifyPacer();
    mutex_.lock();
}

void PulseLoop::Unlock() {
    mutex_.unlock();
    --lockers_;
}

void PulseLoop::Signal() {
    signalled_.notify_all();
}

void PulseLoop::Wait() {
    // Still counted among the lockers: the loop does not pace meanwhile.
    std::unique_lock lock(mutex_, std::adopt_lock);
    signalled_.wait(lock);
    lock.release();
}

void PulseLoop::Pace(bool on) {
    if (on) {
        ++pacedStreams_;
    } else {
        --pacedStreams_;
        NotifyPacer();
    }
}

bool PulseLoop::Urgent() const {
    return pacedStreams_.load() <= 0 || lockers_.load() > 0 || stopping_.load();
}

void PulseLoop::NotifyPacer() {
    // Taken so that a pacing wait that has just checked Urgent() cannot miss
    // the notification.
    { std::lock_guard lock(paceMutex_); }
    paceEnds_.notify_all();
}

int PulseLoop::Poll(pollfd* fds, unsigned long count, int timeoutMs, void* data) {
    auto* self = static_cast<PulseLoop*>(data);
    self->mutex_.unlock();
    int timeout = timeoutMs;
    bool wholePace = false;  // waited for a whole pace, nobody cut it short
    if (timeout != 0 && self->pacing_ && !self->Urgent()) {
        // Whatever arrives meanwhile waits in the socket (and the server's
        // shared memory) and is taken in the poll below.
        const Clock::time_point start = Clock::now();
        const Clock::time_point paceEnd = self->lastWake_ + self->pace_;
        Clock::time_point until = paceEnd;
        if (timeout > 0) until = std::min(until, start + std::chrono::milliseconds(timeout));
        if (until > start) {
            std::unique_lock lock(self->paceMutex_);
            wholePace = !self->paceEnds_.wait_until(lock, until, [self] { return self->Urgent(); }) &&
                        until == paceEnd;
        }
        if (timeout > 0) {
            const auto waited = std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - start).count();
            timeout = static_cast<int>(std::max<long long>(0, timeout - waited));
        }
    }
    int result = poll(fds, count, 0);  // what waits already costs no sleep
    if (result == 0 && timeout != 0) {
        // Nothing came during a whole pace: the server sends pieces longer
        // than it, and waiting for the pace first would only add a wake per
        // piece. Wait for the data alone until pieces come quicker again:
        // two wakes in a row within a pace of the one before (one alone may
        // be a message that trails a piece).
        if (wholePace) {
            self->pacing_ = false;
            self->quickWakes_ = 0;
        }
        result = poll(fds, count, timeout);
        if (Clock::now() - self->lastWake_ >= self->pace_) {
            self->quickWakes_ = 0;
        } else if (++self->quickWakes_ >= 2) {
            self->pacing_ = true;
        }
    }
    const int error = errno;
    self->lastWake_ = Clock::now();
    self->mutex_.lock();
    errno = error;
    return result;
}

}  // namespace ovra::pulse
