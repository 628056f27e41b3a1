#pragma once
// The main loop of one sound-server connection, run on a thread of its own,
// with a lock, a signal and a wait of the same meaning as the client
// library's threaded loop. Internal to the loopback adapter.
//
// What it adds is pacing. The server sends a monitor's data in the pieces the
// sink renders, and while another client of the sink asks for a low latency
// those are about 5 ms long: a loop that polls at once would wake some 200
// times a second to copy them, more than a plain recorder costs, while the
// colours need the sound only once per 100 ms pass. While a stream runs
// (Pace(true)), the loop therefore lets at least `pace` pass between two
// wakes and takes everything that queued up in the socket meanwhile in one
// go. It never paces:
//  - while nothing runs, so an idle connection sleeps in poll without a
//    timer;
//  - while another thread wants or holds the lock (or waits in Wait), so
//    control calls (start, stop, queries, disconnect) are sent and answered
//    as fast as without pacing;
//  - past a timer the loop has due (the server time-outs keep their times).

#include <poll.h>
#include <pulse/mainloop.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ovra::pulse {

class PulseLoop {
public:
    explicit PulseLoop(std::chrono::milliseconds pace);
    ~PulseLoop();  // stops the thread first
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    // Creates the loop; false when out of memory.
    bool Create();
    pa_mainloop_api* Api() const { return pa_mainloop_get_api(loop_); }
    // Starts the loop's thread; false when it cannot be started.
    bool Start();
    // Ends the thread (bounded: the poll is woken). Lock not held.
    void Stop();

    // The lock the loop holds except while it polls. Never from the loop's
    // own thread (its callbacks already run with it held).
    void Lock();
    void Unlock();
    // Wakes every thread in Wait (any thread, lock held on the loop's).
    void Signal();
    // Releases the lock until Signal (lock held, never on the loop's thread).
    void Wait();

    // Paces the loop while at least one stream asked for it. Any thread.
    void Pace(bool on);

private:
    static int Poll(pollfd* fds, unsigned long count, int timeoutMs, void* self);
    void Run();
    // Something needs the loop at once: pacing is over for this poll.
    bool Urgent() const;
    void NotifyPacer();

    const std::chrono::milliseconds pace_;
    pa_mainloop* loop_ = nullptr;
    std::thread thread_;

    std::mutex mutex_;  // the loop's lock
    std::condition_variable signalled_;

    // Read by the loop's thread while it polls without the lock.
    std::atomic<int> pacedStreams_{0};
    std::atomic<int> lockers_{0};  // other threads wanting or holding the lock
    std::atomic<bool> stopping_{false};
    std::mutex paceMutex_;  // only for the pacing wait's condition
    std::condition_variable paceEnds_;
    // Loop thread only: when the last poll returned, whether pieces come
    // quicker than the pace (the pace then saves wakes), and how many polls
    // in a row returned within a pace of the one before.
    std::chrono::steady_clock::time_point lastWake_{};
    bool pacing_ = true;
    int quickWakes_ = 0;
};

}  // namespace ovra::pulse
