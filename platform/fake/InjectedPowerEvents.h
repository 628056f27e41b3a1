#pragma once
// Test double: power and session events that the test injects; each runs the
// handler at once on the injecting thread, as the main loop would.

#include "platform/PowerEvents.h"

namespace ovra {

class InjectedPowerEvents final : public PowerEvents {
public:
    bool Start(PowerEventHandler& handler) override {
        handler_ = &handler;
        return true;
    }
    void Stop() override { handler_ = nullptr; }

    void Suspend() {
        if (handler_) handler_->OnSuspend();
    }
    void Resume() {
        if (handler_) handler_->OnResume();
    }
    // The handler's answer; true (may end) when nobody listens.
    bool EndSession() { return handler_ ? handler_->OnSessionEnd() : true; }
    void CancelSessionEnd() {
        if (handler_) handler_->OnSessionEndCancelled();
    }
    void Terminate() {
        if (handler_) handler_->OnTerminationSignal();
    }

private:
    PowerEventHandler* handler_ = nullptr;
};

}  // namespace ovra
