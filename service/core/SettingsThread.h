#pragma once
// The service's settings thread (UpdateCurrentLEDModeThread): waits for the
// settings event, resets it, then reloads SyncStatus, the effect in force and
// the light switch from the stored settings. Resetting before the reload
// means a wake-up that arrives during a reload is answered by another reload,
// never lost. It also wakes every 5 s while awake, only to look at its stop
// flag; parked (suspend) it waits without time-out.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/DebugLog.h"
#include "platform/NamedObjects.h"
#include "service/core/ServiceState.h"
#include "settings/SettingsStore.h"

namespace ovra::service {

// The reload: SyncStatus, then the wake-up effect rule, then the switch (a
// missing switch counts as on, as it does at start-up).
void ReloadSettings(SettingsStore& store, ServiceState& state, DebugLog& log);

class SettingsThread {
public:
    static constexpr std::chrono::milliseconds kAwakeWait{5000};

    SettingsThread(ServiceState& state, SettingsStore& store, NamedEvent& settingDataEvent, DebugLog& log);
    ~SettingsThread();
    SettingsThread(const SettingsThread&) = delete;
    SettingsThread& operator=(const SettingsThread&) = delete;

    void Start();
    void Suspend();  // one more reload, then waits without time-out
    void Resume();
    // Stop flag, wake, bounded wait; false when it did not end in time.
    bool Stop(std::chrono::milliseconds bound);

private:
    void Run();

    ServiceState& state_;
    SettingsStore& store_;
    NamedEvent& event_;
    DebugLog& log_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = true;
    std::atomic<bool> stop_{false};
    std::atomic<bool> suspended_{false};
};

}  // namespace ovra::service
