#pragma once
// The service's lighting thread (LEDServiceThread). Each pass connects the
// device kinds in use, then
//   - drives the music colour when the lighting is on and the effect is music
//     (a pass every 100 ms, counted from the start of one pass to the next);
//   - otherwise lets go of the devices and then sets the finish event, so the
//     window program, which waits for that event, never writes a device the
//     service still holds; it then waits for the next wake-up (with the light
//     switched off it looks again after 10 s).
// It waits on the delay event between passes and resets it after each wait.
//
// Parking (suspend): the current pass ends, one more pass only connects, and
// then the thread waits without time-out until it is resumed. When the music
// step finds no playback device the loop ends and `onNoPlaybackDevice` runs on
// this thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/DebugLog.h"
#include "platform/NamedObjects.h"
#include "service/core/ServiceDevices.h"
#include "service/core/ServiceState.h"
#include "service/music/MusicStep.h"

namespace ovra::service {

struct LightingThreadParts {
    ServiceState& state;
    ServiceDevices& devices;
    NamedEvent& delayEvent;
    NamedEvent& finishEvent;
    music::MusicLoop& music;
    DebugLog& log;
    std::function<void()> onNoPlaybackDevice;
};

class LightingThread {
public:
    // The first wait; after that 100 ms (music), none (released) or 10 s
    // (light switched off).
    static constexpr std::chrono::milliseconds kFirstWait{3000};
    static constexpr std::chrono::milliseconds kSwitchedOffWait{10000};

    explicit LightingThread(LightingThreadParts parts);
    ~LightingThread();  // stops it (see Stop)
    LightingThread(const LightingThread&) = delete;
    LightingThread& operator=(const LightingThread&) = delete;

    void Start();

    // Park and unpark (the power handler). Suspend returns at once; the pass
    // under way finishes on its own.
    void Suspend();
    void Resume();
    // Waits until no pass is under way, at most `bound`; false on time-out.
    bool WaitUntilIdle(std::chrono::milliseconds bound);

    // Stops the loop: sets the stop flag, wakes the thread and waits for it at
    // most `bound`. False when it did not end in time (the thread is then
    // left to the process's end: the caller must not release what it uses).
    bool Stop(std::chrono::milliseconds bound);
    bool Running() const;

private:
    void Run();
    void Pass(std::chrono::milliseconds& wait);
    // The wait after a pass that started at `passStart`.
    static std::chrono::milliseconds WaitAfterPass(std::chrono::milliseconds wait,
                                                   std::chrono::steady_clock::time_point passStart);

    LightingThreadParts parts_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    bool ended_ = true;
    std::atomic<bool> stop_{false};
    std::atomic<bool> suspended_{false};
};

}  // namespace ovra::service
