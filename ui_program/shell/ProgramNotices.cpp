/*
 * Connects the window program to the window bus. Register puts the main window's title on the bus
 * with this object as its handler and gets the id of the service's defaults message. OnMessage
 * then hands bus messages to the main window or the desktop window. RestoreRunningWindow is the
 * second start's side: it posts a restore command to that same title.
 */
#include "ui_program/shell/ProgramNotices.h"


#include "settings/HandshakeNames.h"

namespace ovra::ui {

bool ProgramNotices::Register() {
    BusResult result = BusResult::Failed;
    busWindow_ = bus_.CreateWindow(kMainWindowTitle, *this, result);
    if (!busWindow_) {
        log_.Printf("\nThe main window cannot be found by the service (%s)!!\n", ToString(result));
        return false;
    }
    defaultsRestored_ = bus_.RegisterMessage(kDefaultsRestoredMessage);
    return true;
}

std::int64_t ProgramNotices::OnMessage(const WindowMessage& message) {
    // Until an id is registered, defaultsRestored_ stays 0, and the extra check keeps a message
    // with id 0 from being taken for it.
    if (message.id == defaultsRestored_ && defaultsRestored_ != 0) {
        window_.OnDefaultsRestored();
    } else if (message.id == kWmSysCommand && message.wParam == kScRestore) {
        desktop_.Restore();
    } else if (message.id == kWmClose) {
        window_.CloseRequested();
    }
    return 0;
}

void ProgramNotices::OnTerminationSignal() {
    log_.Write("\nAsked to end: closing the window\n");
    window_.CloseRequested();
}

bool RestoreRunningWindow(WindowBus& bus, DebugLog& log) {
    // The first start may still be on its way up: its title comes on the bus
    // only once its window exists.
    const auto window = bus.FindWindow(kMainWindowTitle);
    const BusResult sent =
        window ? bus.PostMessage(*window, {kWmSysCommand, kScRestore, 0}) : BusResult::NotFound;
    if (sent != BusResult::Ok) {
        log.Printf("\nThe running program's window cannot be shown (%s)\n", ToString(sent));
        return false;
    }
    return true;
}

}  // namespace ovra::ui
