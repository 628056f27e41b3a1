#pragma once
// The window program's side of the handshake with the lighting service, used
// by every program that writes a device while a service may hold it (the
// window, ovractl): after storing a choice, wake the service; before writing
// a device itself, ask the service to let go and wait for its answer.

#include <chrono>
#include <memory>

#include "platform/Clock.h"
#include "platform/NamedObjects.h"

namespace ovra {

class ServiceHandshake {
public:
    // The service reloads on the first event and acts on the second.
    static constexpr std::chrono::milliseconds kWakeUpGap{100};
    static constexpr std::chrono::milliseconds kFinishWait{3000};

    ServiceHandshake(NamedObjects& objects, Clock& clock) : objects_(objects), clock_(clock) {}

    // Creates (or opens) the three events; either program may come first.
    bool CreateEvents();
    bool Ready() const { return settingData_ && delay_ && finish_; }

    // The wake-up pair: settings event, 100 ms, delay event.
    void WakeUp();
    // Reset the finish event, wake the service, wait up to 3 s for its
    // answer. Only an answer to this request counts, never one left over
    // from an earlier wake-up. True when the service let go.
    bool RequestRelease();
    // After the writes that needed the release.
    void Finished();

private:
    NamedObjects& objects_;
    Clock& clock_;
    std::unique_ptr<NamedEvent> settingData_, delay_, finish_;
};

}  // namespace ovra
