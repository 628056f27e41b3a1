/*
 * Closes and starts the lighting service, which is found by its window title on the window bus.
 * Closing sends WM_CLOSE within kCloseBound, then polls until the window disappears or kExitBound
 * runs out. Starting is skipped when a service window already exists, and each failure is logged.
 */
#include "ui_program/core/ServiceControl.h"

#include "settings/HandshakeNames.h"

namespace ovra {

// How often the end of a closing service is looked for.
constexpr std::chrono::milliseconds kLookEvery{20};

// Polls every 20 ms. It returns false once the clock reaches the end while the window is still
// found; an 8000 ms bound allows about 400 looks.
bool ServiceControl::WaitUntilGone(std::chrono::milliseconds bound) {
    const auto end = clock_.Now() + bound;
    while (windows_.FindWindow(kServiceWindowTitle)) {
        if (clock_.Now() >= end) return false;
        clock_.SleepFor(kLookEvery);
    }
    return true;
}

bool ServiceControl::CloseRunningService() {
    const auto service = windows_.FindWindow(kServiceWindowTitle);
    if (!service) return true;
    const BusResult sent = windows_.SendMessage(*service, {kWmClose, 0, 0}, kCloseBound);
    // PeerGone and NotFound mean the service ended anyway, so only other results are logged.
    // Waiting follows in every case.
    if (sent != BusResult::Ok && sent != BusResult::PeerGone && sent != BusResult::NotFound)
        log_.Printf("\nThe lighting service did not take WM_CLOSE: %s\n", ToString(sent));
    if (WaitUntilGone(kExitBound)) return true;
    log_.Write("\nThe lighting service did not end in time!!\n");
    return false;
}

bool ServiceControl::StartLightingService() {
    // An existing service window counts as success without starting another.
    if (windows_.FindWindow(kServiceWindowTitle)) {
        log_.Write("LED Service is already running!!!");
        return true;
    }
    const StartResult started = starter_.Start(kServiceProgram, {});
    if (started == StartResult::Ok) return true;
    // NotFound gets its own message, so a missing program can be told apart from a failed start.
    log_.Write(started == StartResult::NotFound ? "\nThe lighting service program is missing!!\n"
                                                : "\nThe lighting service could not be started!!\n");
    return false;
}

}  // namespace ovra
