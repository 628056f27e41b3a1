// The machine's sleep and the end of the user's session, as the window's
// model meets them: the frame-sync thread parked around a sleep with no
// device written while the machine sleeps, and the release of every
// connection when the session ends (taken back should the end be called off).
#include "ui_program/core/LightingModel.h"

namespace ovra {
namespace {

// The devices finish what they were sent before the machine's USB goes
// down with it.
constexpr std::chrono::milliseconds kSettleBeforeSleep{200};

}  // namespace

bool LightingModel::SyncActive() const {
    // Only these headsets follow the microphone's frames across a sleep; the
    // music effect has no frames to keep together.
    return currentEffect_.load() != LightingEffect::Music && (gen2_.load() || gen2Mid_.load()) &&
           mk470_.load() && state_.syncChecked;
}

void LightingModel::OnSuspend() {
    deps_.log.Write("\nSystem suspend: the devices rest until resume\n");
    asleep_ = true;
    // A frame operation under way finishes before the sleep; every later one
    // sees the flag under the same lock and leaves the device alone.
    { std::lock_guard lock(headsetLock_); }
    { std::lock_guard lock(micLock_); }
    if (frameSync_ && SyncActive()) {
        frameSync_->SetPaused(true);
        frameSync_->Signal();
    }
    deps_.clock.SleepFor(kSettleBeforeSleep);
}

void LightingModel::OnResume() {
    if (asleep_.exchange(false)) deps_.log.Write("\nSystem resume\n");
    if (frameSync_ && SyncActive()) {
        frameSync_->SetPaused(false);
        frameSync_->Signal();
    }
}

bool LightingModel::OnSessionEnd() {
    EndDeviceConnections(EndReason::SessionEnd);
    return true;
}

void LightingModel::OnSessionEndCancelled() {
    if (!ended_ || endReason_ != EndReason::SessionEnd) return;
    deps_.log.Write("\nThe session goes on: connecting the devices again\n");
    // The stopped thread is done with (its destructor joins it, every device
    // operation it can be in is bounded); the discovery makes a new one when
    // the pair is still there.
    frameSync_.reset();
    ended_ = false;
    endReason_.reset();
    DiscoverDevices();
}

}  // namespace ovra
