#pragma once
// The lighting service's main object: its titled window (how the window
// program finds and closes it), start-up, the two worker threads, power and
// session handling, and the orderly end. Runs on the program's main thread;
// the window's messages and the power events arrive on its main loop.
//
// The end (window closed, session end, termination signal) always goes in
// this order: stop both threads (flags, wake, bounded wait), stop the audio
// capture, then let go of the devices and libraries, then close the events
// and the window. Nothing is released while a thread may still use it.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/NamedObjects.h"
#include "platform/PowerEvents.h"
#include "platform/Registry.h"
#include "platform/WindowBus.h"
#include "service/core/LightingThread.h"
#include "service/core/ServiceDevices.h"
#include "service/core/ServiceState.h"
#include "service/core/SettingsThread.h"
#include "service/music/MusicAnalyzer.h"
#include "service/music/MusicStep.h"
#include "settings/SettingsStore.h"

namespace ovra::service {

struct ServiceParts {
    Registry& registry;
    NamedObjects& objects;
    WindowBus& windows;
    ServiceDevices& devices;
    music::MusicAnalyzer& analyzer;
    Clock& clock;
    DebugLog& log;
    // Ends the main loop (the program then runs Shutdown and exits).
    std::function<void()> quit;
};

enum class StartOutcome {
    Running,         // threads started
    Idle,            // the foreign mutex exists: nothing done, waiting for WM_CLOSE
    AlreadyRunning,  // another service holds the window title
    Failed,          // no window or no events: nothing was started
};

class LightingService final : public WindowHandler, public PowerEventHandler {
public:
    // How long the end waits for each worker thread.
    static constexpr std::chrono::milliseconds kThreadStopBound{3000};
    // The suspend handler waits for the pass under way at most this long,
    // well inside the few seconds the system grants a delay lock.
    static constexpr std::chrono::milliseconds kParkBound{2000};
    // Pause after the park before the machine may sleep.
    static constexpr std::chrono::milliseconds kAfterPark{600};

    explicit LightingService(ServiceParts parts);
    ~LightingService() override;
    LightingService(const LightingService&) = delete;
    LightingService& operator=(const LightingService&) = delete;

    StartOutcome Start();
    // Idempotent. False when a thread did not stop in time (the devices were
    // then not touched; the process's end releases them).
    bool Shutdown();

    // WindowHandler: WM_CLOSE ends the main loop.
    std::int64_t OnMessage(const WindowMessage& message) override;
    // PowerEventHandler.
    void OnSuspend() override;
    void OnResume() override;
    bool OnSessionEnd() override;

    const ServiceState& State() const { return state_; }
    const OwnWindow* Window() const { return window_.get(); }

private:
    bool CreateEvents();
    void FallBackToDefaults();  // on the lighting thread

    ServiceParts parts_;
    SettingsStore store_;
    ServiceState state_;
    MessageId defaultsRestored_ = 0;
    std::unique_ptr<OwnWindow> window_;
    std::unique_ptr<NamedEvent> settingDataEvent_, delayEvent_, finishEvent_;
    std::unique_ptr<music::MusicLoop> music_;
    std::unique_ptr<LightingThread> lighting_;
    std::unique_ptr<SettingsThread> settings_;
    bool shutDown_ = false;
};

}  // namespace ovra::service
