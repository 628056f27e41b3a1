/*
 * Creates the three shared events and drives the window side of the handshake. RequestRelease
 * clears the finish event before waking the service, so only an answer set after that reset can
 * end its wait.
 */
#include "settings/ServiceHandshake.h"

#include "settings/HandshakeNames.h"

namespace ovra {

bool ServiceHandshake::CreateEvents() {
    auto create = [&](const char* name) { return objects_.CreateEvent(name, true, false, nullptr); };
    settingData_ = create(kSettingDataEvent);
    delay_ = create(kDelayEvent);
    finish_ = create(kFinishEvent);
    return Ready();
}

void ServiceHandshake::WakeUp() {
    if (settingData_) settingData_->Set();
    clock_.SleepFor(kWakeUpGap);
    if (delay_) delay_->Set();
}

bool ServiceHandshake::RequestRelease() {
    if (finish_) finish_->Reset();
    WakeUp();
    return finish_ && finish_->Wait(kFinishWait) == WaitResult::Signaled;
}

void ServiceHandshake::Finished() {
    if (finish_) finish_->Reset();
}

}  // namespace ovra
