#pragma once
// How the window program closes and starts the lighting service. The service
// is found by its window's title; closing it waits for it within bounds (a
// hung service must never hang the window's start-up), and a new one is
// started only once the old one is gone.

#include <chrono>

#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/ProcessStarter.h"
#include "platform/WindowBus.h"

namespace ovra {

class ServiceControl {
public:
    // For the service to handle WM_CLOSE, and then to let go of its devices
    // and end (its worker threads stop within 3 s each).
    static constexpr std::chrono::milliseconds kCloseBound{3000};
    static constexpr std::chrono::milliseconds kExitBound{8000};

    ServiceControl(WindowBus& windows, ProcessStarter& starter, Clock& clock, DebugLog& log)
        : windows_(windows), starter_(starter), clock_(clock), log_(log) {}

    // A running service is asked to close, and its end is awaited. True when
    // none runs any more (or none ran).
    bool CloseRunningService();

    // Starts the service unless one runs: true when one runs or the start
    // went through.
    bool StartLightingService();

private:
    bool WaitUntilGone(std::chrono::milliseconds bound);

    WindowBus& windows_;
    ProcessStarter& starter_;
    Clock& clock_;
    DebugLog& log_;
};

}  // namespace ovra
