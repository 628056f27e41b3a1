#pragma once
// What reaches the window program from outside while it runs, and its
// answers: messages to its main window on the window bus (the service's
// "defaults restored", a second start asking for the window, a close
// request) and the power and session notices. Everything runs on the UI
// thread's main loop.

#include <cstdint>
#include <memory>

#include "platform/DebugLog.h"
#include "platform/DesktopWindow.h"
#include "platform/PowerEvents.h"
#include "platform/WindowBus.h"
#include "ui_program/core/LightingModel.h"
#include "ui_program/window/MainWindow.h"

namespace ovra::ui {

class ProgramNotices final : public WindowHandler, public PowerEventHandler {
public:
    ProgramNotices(LightingModel& model, MainWindow& window, DesktopWindow& desktop, WindowBus& bus,
                   DebugLog& log)
        : model_(model), window_(window), desktop_(desktop), bus_(bus), log_(log) {}

    // Puts the main window's title on the bus, where the service and a second
    // start find it, and registers the service's message. False (and a log
    // line) when the title cannot be had; the program works on without it.
    bool Register();
    // Takes the title off the bus (also done by the destructor).
    void Unregister() { busWindow_.reset(); }

    // WindowHandler
    std::int64_t OnMessage(const WindowMessage& message) override;

    // PowerEventHandler
    void OnSuspend() override { model_.OnSuspend(); }
    void OnResume() override { model_.OnResume(); }
    bool OnSessionEnd() override { return model_.OnSessionEnd(); }
    void OnSessionEndCancelled() override { model_.OnSessionEndCancelled(); }
    // The program is asked to end: it closes as by its close button.
    void OnTerminationSignal() override;

private:
    LightingModel& model_;
    MainWindow& window_;
    DesktopWindow& desktop_;
    WindowBus& bus_;
    DebugLog& log_;
    std::unique_ptr<OwnWindow> busWindow_;
    MessageId defaultsRestored_ = 0;
};

// A second start: asks the running program's window to show itself. False
// (and a log line) when no window of it could be reached.
bool RestoreRunningWindow(WindowBus& bus, DebugLog& log);

}  // namespace ovra::ui
