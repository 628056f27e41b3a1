#include "service/core/LightingThread.h"

#include <algorithm>

namespace ovra::service {

LightingThread::LightingThread(LightingThreadParts parts) : parts_(std::move(parts)) {}

LightingThread::~LightingThread() {
    if (!Stop(std::chrono::seconds(3)) && thread_.joinable()) thread_.detach();
}

void LightingThread::Start() {
    {
        std::lock_guard lock(mutex_);
        ended_ = false;
    }
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void LightingThread::Suspend() {
    suspended_ = true;
    parts_.delayEvent.Set();
}

void LightingThread::Resume() {
    suspended_ = false;
    parts_.delayEvent.Set();
}

bool LightingThread::WaitUntilIdle(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return !busy_; });
}

bool LightingThread::Stop(std::chrono::milliseconds bound) {
    if (!thread_.joinable()) return true;
    stop_ = true;
    parts_.delayEvent.Set();  // ends a wait without time-out
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, bound, [this] { return ended_; })) return false;
    }
    thread_.join();
    return true;
}

std::chrono::milliseconds LightingThread::WaitAfterPass(std::chrono::milliseconds wait,
                                                       std::chrono::steady_clock::time_point passStart) {
    if (wait != music::kMusicStepPeriod) return wait;
    // The music passes start 100 ms apart: the time the pass took to write
    // the devices (a HID headset needs some 50 ms for a colour) is taken off
    // the wait, so the colours keep their pace however long a write takes.
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - passStart);
    return std::max(std::chrono::milliseconds(1), wait - spent);
}

bool LightingThread::Running() const {
    std::lock_guard lock(mutex_);
    return !ended_;
}

void LightingThread::Run() {
    std::chrono::milliseconds wait = kFirstWait;
    while (!stop_) {
        const auto passStart = std::chrono::steady_clock::now();
        parts_.devices.ConnectDevices(parts_.state.syncStatus.load());
        if (!suspended_) {
            Pass(wait);
            if (parts_.state.noPlaybackDevice.load()) break;
        }
        if (parts_.delayEvent.Wait(WaitAfterPass(wait, passStart)) == WaitResult::Failed) {
            // Never spin on a broken event.
            std::this_thread::sleep_for(wait == kWaitForever ? std::chrono::milliseconds(1000) : wait);
        }
        parts_.delayEvent.Reset();
        if (suspended_) wait = kWaitForever;
    }
    const bool fallBack = !stop_ && parts_.state.noPlaybackDevice.load();
    if (fallBack && parts_.onNoPlaybackDevice) parts_.onNoPlaybackDevice();
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

void LightingThread::Pass(std::chrono::milliseconds& wait) {
    {
        std::lock_guard lock(mutex_);
        busy_ = true;
    }
    ServiceState& state = parts_.state;
    if (state.DrivesMusic()) {
        wait = music::kMusicStepPeriod;
        const std::uint32_t sync = state.syncStatus.load();
        parts_.music.Step([&](const Colour& colour) { parts_.devices.SetDevicesColour(sync, colour); });
    } else {
        // Not driving music, whatever the switch says: let go first, then
        // tell the window it may write.
        wait = state.ledSwitch.load() == 1 ? kWaitForever : kSwitchedOffWait;
        parts_.devices.ReleaseDevices();
        parts_.finishEvent.Set();
        parts_.log.Write("SetEvent - m_hLEDFinishedEvent!!!\n");
    }
    std::lock_guard lock(mutex_);
    busy_ = false;
    changed_.notify_all();
}

}  // namespace ovra::service
