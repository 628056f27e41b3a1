/*
 * Reloads the shared ServiceState from the settings store on a thread of its own, each time the
 * settings event is signalled. Run waits on the event, resets it, then reloads; Suspend and Resume
 * only flip a flag and set the event, and the loop picks the next wait from that flag. Stop and
 * the destructor wait for done_ through the condition variable, at most the bound, before joining.
 */
#include "service/core/SettingsThread.h"

#include "settings/ServiceSettings.h"

namespace ovra::service {

void ReloadSettings(SettingsStore& store, ServiceState& state, DebugLog& log) {
    // SyncStatus comes first because both the behaviour rule and the switch are loaded for this
    // mask.
    const std::uint32_t sync = store.LoadSyncStatus();
    state.syncStatus = sync;
    const ServiceBehaviors behaviors = LoadServiceBehaviors(store, sync);
    state.headsetBehavior = behaviors.headset;
    state.micBehavior = behaviors.mic;
    state.serviceBehavior = behaviors.serviceBehavior;
    log.Printf("dwServiceBehavior = %lu, g_dwHSBehavior = %lu, g_dwMicBehavior = %lu\n",
               static_cast<unsigned long>(behaviors.serviceBehavior), static_cast<unsigned long>(behaviors.headset),
               static_cast<unsigned long>(behaviors.mic));
    // A switch that was never stored is on here too: reading it as off would
    // leave the window waiting for a release that never comes.
    const std::uint32_t ledSwitch = ServiceLoadLEDSwitch(store, sync);
    state.ledSwitch = ledSwitch == kUnsetSwitch ? 1u : ledSwitch;
    log.Printf("Service: UpdateCurrentLEDModeThread - dwServiceBehavior = %d\n",
               static_cast<int>(behaviors.serviceBehavior));
}

SettingsThread::SettingsThread(ServiceState& state, SettingsStore& store, NamedEvent& settingDataEvent, DebugLog& log)
    : state_(state), store_(store), event_(settingDataEvent), log_(log) {}

SettingsThread::~SettingsThread() {
    if (!Stop(std::chrono::seconds(3)) && thread_.joinable()) thread_.detach();
}

void SettingsThread::Start() {
    {
        std::lock_guard lock(mutex_);
        done_ = false;
    }
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void SettingsThread::Suspend() {
    suspended_ = true;
    event_.Set();
}

void SettingsThread::Resume() {
    suspended_ = false;
    event_.Set();
}

bool SettingsThread::Stop(std::chrono::milliseconds bound) {
    if (!thread_.joinable()) return true;
    stop_ = true;
    event_.Set();
    {
        std::unique_lock lock(mutex_);
        // On time-out the thread stays joinable and running; the destructor then detaches it
        // rather than block.
        if (!ended_.wait_for(lock, bound, [this] { return done_; })) return false;
    }
    thread_.join();
    return true;
}

void SettingsThread::Run() {
    std::chrono::milliseconds wait = kAwakeWait;
    while (!stop_) {
        // After Resume a wait without time-out goes back to 5 s.
        if (!suspended_) wait = kAwakeWait;
        const WaitResult woken = event_.Wait(wait);
        // The wake-up from Suspend is itself signalled, so one more reload runs before the thread
        // waits without time-out.
        if (suspended_) wait = kWaitForever;
        // Checked right after the wait so the event set by Stop ends the loop without a reload.
        if (stop_) break;
        if (woken == WaitResult::Failed) std::this_thread::sleep_for(std::chrono::seconds(1));  // never spin
        // A time-out or a failed wait only loops back to look at the flags.
        if (woken != WaitResult::Signaled) continue;
        event_.Reset();
        ReloadSettings(store_, state_, log_);
    }
    std::lock_guard lock(mutex_);
    done_ = true;
    ended_.notify_all();
}

}  // namespace ovra::service
