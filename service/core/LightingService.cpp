/*
 * Runs the lighting service. Start creates the service window, connects the devices with the
 * stored sync status, loads the startup settings, creates three handshake events and starts a
 * lighting thread and a settings thread. The suspend and resume hooks pass through to both
 * threads. FallBackToDefaults stores default lighting, tells the main window and closes every
 * service window. Shutdown stops both threads within a bound, and frees what they use only once
 * both have stopped; OnSessionEnd and the destructor both call it.
 */
#include "service/core/LightingService.h"

#include "settings/HandshakeNames.h"
#include "settings/ServiceSettings.h"

namespace ovra::service {

// store_ reads parts_.registry after parts_ has been moved in, which holds only while parts_ is
// declared before store_.
LightingService::LightingService(ServiceParts parts) : parts_(std::move(parts)), store_(parts_.registry) {}

LightingService::~LightingService() { Shutdown(); }

bool LightingService::CreateEvents() {
    auto create = [&](const char* name) { return parts_.objects.CreateEvent(name, true, false, nullptr); };
    delayEvent_ = create(kDelayEvent);
    finishEvent_ = create(kFinishEvent);
    settingDataEvent_ = create(kSettingDataEvent);
    // A partial failure makes Start fail, and the events already made stay until Shutdown resets
    // them.
    return delayEvent_ && finishEvent_ && settingDataEvent_;
}

StartOutcome LightingService::Start() {
    BusResult created = BusResult::Failed;
    window_ = parts_.windows.CreateWindow(kServiceWindowTitle, *this, created);
    if (created == BusResult::TitleTaken) {
        parts_.log.Write("\nService: another lumiserv is running, this one ends!!\n");
        return StartOutcome::AlreadyRunning;
    }
    if (!window_) {
        parts_.log.Printf("\nService: cannot create its window (%s)!!\n", ToString(created));
        return StartOutcome::Failed;
    }
    // The window is kept here, so a second instance still finds the title taken.
    if (parts_.objects.OpenMutex(kForeignIdleMutex)) return StartOutcome::Idle;
    defaultsRestored_ = parts_.windows.RegisterMessage(kDefaultsRestoredMessage);

    // The one status read here feeds both the device connection and the settings load.
    const std::uint32_t sync = store_.LoadSyncStatus();
    state_.syncStatus = sync;
    parts_.devices.ConnectDevices(sync);
    const ServiceStartupSettings loaded = LoadServiceStartupSettings(store_, sync, state_.serviceBehavior.load());
    state_.ledSwitch = loaded.ledSwitch;
    state_.serviceBehavior = loaded.serviceBehavior;

    if (!CreateEvents()) {
        parts_.log.Write("\nService: cannot create the handshake events!!\n");
        return StartOutcome::Failed;
    }
    // The music loop and the events must exist before the lighting thread, which holds references
    // to them.
    music_ = std::make_unique<music::MusicLoop>(parts_.analyzer, parts_.clock, state_.noPlaybackDevice);
    lighting_ = std::make_unique<LightingThread>(LightingThreadParts{
        state_, parts_.devices, *delayEvent_, *finishEvent_, *music_, parts_.log, [this] { FallBackToDefaults(); }});
    settings_ = std::make_unique<SettingsThread>(state_, store_, *settingDataEvent_, parts_.log);
    lighting_->Start();
    settings_->Start();
    return StartOutcome::Running;
}

void LightingService::FallBackToDefaults() {
    // Another service window (a second instance that slipped in) goes too.
    for (int look = 0; look < 2; ++look) {
        const auto other = parts_.windows.FindWindow(kServiceWindowTitle);
        // Only other windows are closed here; the own window is compared by id and closed last.
        if (other && !(window_ && *other == window_->Id())) parts_.windows.PostMessage(*other, {kWmClose, 0, 0});
    }
    StoreDefaultLighting(store_, state_.syncStatus.load());
    if (const auto main = parts_.windows.FindWindow(kMainWindowTitle))
        parts_.windows.PostMessage(*main, {defaultsRestored_, 0, 0});
    if (window_) parts_.windows.PostMessage(window_->Id(), {kWmClose, 0, 0});
}

std::int64_t LightingService::OnMessage(const WindowMessage& message) {
    // Closing the own window ends the process through quit.
    if (message.id == kWmClose && parts_.quit) parts_.quit();
    return 0;
}

void LightingService::OnSuspend() {
    // Null when Start ended before the threads were made.
    if (!lighting_) return;
    lighting_->Suspend();
    settings_->Suspend();
    // Bounded: logind lets a sleep wait only a few seconds for us, and the
    // pass never waits for a person.
    if (!lighting_->WaitUntilIdle(kParkBound))
        parts_.log.Write("\nService: the lighting pass did not finish before the sleep!!\n");
    parts_.clock.SleepFor(kAfterPark);
}

void LightingService::OnResume() {
    if (!lighting_) return;
    lighting_->Resume();
    settings_->Resume();
}

bool LightingService::OnSessionEnd() {
    Shutdown();
    if (parts_.quit) parts_.quit();
    return true;
}

bool LightingService::Shutdown() {
    if (shutDown_) return true;
    // Set before anything is stopped, so a later call returns true even if this one fails.
    shutDown_ = true;
    bool stopped = true;
    if (lighting_) stopped = lighting_->Stop(kThreadStopBound) && stopped;
    if (settings_) stopped = settings_->Stop(kThreadStopBound) && stopped;
    // While a thread may still run, nothing it uses is freed.
    if (!stopped) {
        parts_.log.Write("\nService: a worker thread did not stop in time; devices are left to the process end!!\n");
        return false;
    }
    parts_.analyzer.Shutdown();
    parts_.devices.GiveUpAll();
    // The threads go before the music loop and events they reference.
    lighting_.reset();
    settings_.reset();
    music_.reset();
    delayEvent_.reset();
    finishEvent_.reset();
    settingDataEvent_.reset();
    window_.reset();
    return true;
}

}  // namespace ovra::service
