// The service's logic with real threads over in-process named objects and
// windows: start-up outcomes, the release handshake, the music loop, power,
// the no-playback fallback and the order of the end.

#include "service/core/LightingService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/fake/FakeNamedObjects.h"
#include "platform/fake/FakeWindowBus.h"
#include "platform/fake/InMemoryRegistry.h"
#include "platform/fake/ManualClock.h"
#include "platform/fake/RecordingDebugLog.h"
#include "platform/fake/ScriptedAudioLoopback.h"
#include "platform/linux/core/SteadyClock.h"
#include "settings/HandshakeNames.h"
#include "settings/ServiceHandshake.h"
#include "settings/SettingsStore.h"
#include "tests/support/music/MusicTestSupport.h"
#include "tests/service/core/RecordingDevices.h"

namespace ovra::service {
namespace {

using namespace std::chrono_literals;
using testing::RecordingDevices;

// The window program: its side of the handshake and its main window.
class WindowProgramDouble final : public WindowHandler {
public:
    // The double creates the handshake events when it is built, so they exist before any service
    // in a test starts.
    WindowProgramDouble(FakeNamedObjects& objects, Clock& clock) : handshake_(objects, clock) {
        handshake_.CreateEvents();
    }

    // Returns whether the service acknowledged; only then does it signal Finished, as the window
    // does once it has written.
    bool RequestRelease() {
        const bool released = handshake_.RequestRelease();
        if (released) handshake_.Finished();
        return released;
    }
    // Records each message id so that tests can check what reached the main window; every message
    // is answered with 0.
    std::int64_t OnMessage(const WindowMessage& message) override {
        received.push_back(message.id);
        return 0;
    }
    std::vector<MessageId> received;

private:
    ServiceHandshake handshake_;
};

class LightingServiceTest : public ::testing::Test {
protected:
    // As the window stores a choice synchronised to both devices.
    void StoreChoice(std::uint32_t effect, std::uint32_t ledSwitch = 1) {
        // Both targets get the same effect and switch, so the service sees a choice synchronised
        // to both devices.
        for (SettingsTarget target : {kHeadsetTarget, kMicTarget}) {
            store.SaveLEDServiceBehavior(target, effect);
            store.SaveLEDSwitch(target, ledSwitch);
        }
    }
    // The quit callback only counts, so tests can see whether and how often the service asked to
    // end.
    std::unique_ptr<LightingService> MakeService() {
        return std::make_unique<LightingService>(ServiceParts{registry, objects, windows, devices, analyzer, clock, log,
                                                              [this] { ++quits; }});
    }

    InMemoryRegistry registry;
    SettingsStore store{registry};
    FakeNamedObjects objects;
    FakeWindowBus windows;
    RecordingDevices devices{objects};
    ScriptedAudioLoopback loopback;
    music::testing::RecordingNotifier notifier;
    RecordingDebugLog log;
    // The service runs on the manual clock, while the window double waits on realTime, so the
    // handshake's waits take real time.
    ManualClock clock;
    // analyzer is built from loopback, notifier and log, so they are declared above it.
    music::MusicAnalyzer analyzer{loopback, notifier, log};
    std::atomic<int> quits{0};
    SteadyClock realTime;
    // ui is built from objects and realTime, so it comes after both.
    WindowProgramDouble ui{objects, realTime};
};

TEST_F(LightingServiceTest, AStaticEffectIsReleasedBeforeTheWindowIsToldItMayWrite) {
    store.SaveSyncStatus(kSyncGen2 | kSyncMK470);
    StoreChoice(0);
    auto service = MakeService();
    ASSERT_EQ(service->Start(), StartOutcome::Running);
    // Effect 0 is static, so the service releases the devices without being asked.
    ASSERT_TRUE(devices.WaitFor("release", 1, 5s));
    auto calls = devices.Calls();
    EXPECT_EQ(calls[0].what, "connect");  // start-up
    EXPECT_EQ(calls[0].sync, kSyncGen2 | kSyncMK470);
    // finishSet is false because the finish event has not been set when the release happens, so
    // the window is told only after the devices are let go.
    EXPECT_FALSE(devices.Calls("release")[0].finishSet);  // let go first
    EXPECT_TRUE(ui.RequestRelease());
    EXPECT_TRUE(log.Contains("SetEvent - m_hLEDFinishedEvent!!!\n"));
    // A static effect leads to no colour writes from the service.
    EXPECT_TRUE(devices.Calls("colour").empty());
}

TEST_F(LightingServiceTest, MusicWritesAColourEveryPassUntilTheWindowAppliesAnotherEffect) {
    store.SaveSyncStatus(kSyncGen2 | kSyncMK470);
    StoreChoice(kMusicBehavior);
    auto service = MakeService();
    ASSERT_EQ(service->Start(), StartOutcome::Running);
    // Six colour writes give five gaps; each gap must be 90–250 ms, and each write must carry the
    // stored sync.
    ASSERT_TRUE(devices.WaitFor("colour", 6, 5s));
    auto colours = devices.Calls("colour");
    for (std::size_t i = 1; i < colours.size(); ++i) {
        EXPECT_EQ(colours[i].sync, kSyncGen2 | kSyncMK470);
        EXPECT_GE(colours[i].at - colours[i - 1].at, 90ms);
        EXPECT_LE(colours[i].at - colours[i - 1].at, 250ms);
    }
    EXPECT_TRUE(devices.Calls("release").empty());

    // The window applies Static: the music stops within one pass and no
    // colour follows the release.
    StoreChoice(0);
    // The release must come within 400 ms of the request, and every colour write must come before
    // it.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(ui.RequestRelease());
    const auto release = devices.Calls("release").at(0);
    EXPECT_LT(release.at - asked, 400ms);
    // 300 ms covers more than one pass, so a late write would show up.
    std::this_thread::sleep_for(300ms);
    for (const auto& colour : devices.Calls("colour")) EXPECT_LT(colour.at, release.at);
}

TEST_F(LightingServiceTest, MusicPassesStartAHundredMillisecondsApartHoweverLongAWriteTakes) {
    devices.colourWriteTakes = 60ms;  // about what a HID headset needs for a colour
    store.SaveSyncStatus(kSyncGen2);
    StoreChoice(kMusicBehavior);
    auto service = MakeService();
    ASSERT_EQ(service->Start(), StartOutcome::Running);
    ASSERT_TRUE(devices.WaitFor("colour", 12, 5s));
    const auto colours = devices.Calls("colour");
    std::array<std::chrono::milliseconds, 10> gaps{};
    // The gaps start at colour 1, skipping the first; once sorted, the smallest must be at least
    // 90 ms and the median at most 115 ms, whereas waiting 100 ms after each 60 ms write would
    // give about 160 ms.
    for (std::size_t i = 0; i < gaps.size(); ++i)
        gaps[i] = std::chrono::duration_cast<std::chrono::milliseconds>(colours.at(i + 2).at - colours.at(i + 1).at);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_GE(gaps[0], 90ms);
    EXPECT_LE(gaps[gaps.size() / 2], 115ms);  // not 100 ms plus the write
}

TEST_F(LightingServiceTest, TheLightSwitchedOffStillAcknowledgesARelease) {
    store.SaveSyncStatus(kSyncGen2);
    // Music is chosen, but the LED switch is off.
    StoreChoice(kMusicBehavior, 0);
    auto service = MakeService();
    ASSERT_EQ(service->Start(), StartOutcome::Running);
    EXPECT_TRUE(ui.RequestRelease());  // a window waiting here must not hang for 3 s
    EXPECT_TRUE(devices.Calls("colour").empty());
}

TEST_F(LightingServiceTest, SuspendDuringMusicWritesNothingUntilResume) {
    store.SaveSyncStatus(kSyncGen2);
    StoreChoice(kMusicBehavior);
    auto service = MakeService();
    ASSERT_EQ(service->Start(), StartOutcome::Running);
    ASSERT_TRUE(devices.WaitFor("colour", 2, 5s));
    // After two colours the service is suspended, and 400 ms without a write shows the loop is
    // parked.
    service->OnSuspend();
    const std::size_t before = devices.Calls("colour").size();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(devices.Calls("colour").size(), before);

    const auto resumed = std::chrono::steady_clock::now();
    service->OnResume();
    service->OnResume();  // a second resume only wakes the threads again
    ASSERT_TRUE(devices.WaitFor("colour", before + 2, 5s));
    // The first write after resuming must come within 250 ms of the first OnResume.
    EXPECT_LT(devices.Calls("colour")[before].at - resumed, 250ms);
}

TEST_F(LightingServiceTest, SuspendDuringAStaticEffectNeitherReleasesNorSignals) {
    store.SaveSyncStatus(kSyncGen2);
    // Effect 1 is also static, so the service releases once on its own.
    StoreChoice(1);
    auto service = MakeService();
    ASSERT_EQ(service->Start(), StartOutcome::Running);
    ASSERT_TRUE(devices.WaitFor("release", 1, 5s));
    // The finish event is set just after the release: wait for it so that
    // its Set is not taken for one made while suspended.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!objects.IsSet(kFinishEvent) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(objects.IsSet(kFinishEvent));
    // Clearing the journal leaves only what happens after the suspend.
    objects.ClearJournal();
    service->OnSuspend();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(devices.Calls("release").size(), 1u);
    // While suspended the finish event gets no Set, and the last device call is still a connect.
    for (const auto& record : objects.JournalOf(kFinishEvent)) EXPECT_NE(record.op, FakeNamedObjects::Op::Set);
    EXPECT_EQ(devices.Calls().back().what, "connect");  // the parked pass only connects
}

TEST_F(LightingServiceTest, NoPlaybackDeviceStoresTheDefaultTellsTheWindowAndEnds) {
    store.SaveSyncStatus(kSyncGen2 | kSyncMK470);
    StoreChoice(kMusicBehavior);
    // The scripted loopback reports that there is no default playback device.
    loopback.Edit([](LoopbackScript& s) { s.findDevice = LoopbackStatus::NoDefaultDevice; });
    BusResult created;
    // This main window, with ui as its handler, receives whatever the service sends when it
    // restores the defaults.
    auto mainWindow = windows.CreateWindow(kMainWindowTitle, ui, created);
    auto service = MakeService();
    ASSERT_EQ(service->Start(), StartOutcome::Running);
    // Polls for up to 2 s (200 × 10 ms) for the quit request.
    for (int i = 0; i < 200 && quits == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(quits, 1);  // its own window was closed

    for (SettingsTarget target : {kHeadsetTarget, kMicTarget}) {
        // Both targets are stored back with behaviour 1 and colour (229, 26, 0), and that red is
        // the last colour written.
        EXPECT_EQ(store.LoadLEDServiceBehavior(target), 1u);
        const Colour colour = store.LoadLEDColour(target);
        EXPECT_EQ(colour.red, 229);
        EXPECT_EQ(colour.green, 26);
        EXPECT_EQ(colour.blue, 0);
    }
    // The window must receive exactly one message, the registered defaults-restored id, and the
    // user exactly one notice.
    EXPECT_EQ(ui.received, (std::vector<MessageId>{windows.RegisterMessage(kDefaultsRestoredMessage)}));
    EXPECT_EQ(notifier.Notices().size(), 1u);
    EXPECT_EQ(devices.Calls("colour").back().colour.red, 229);
    // Shutdown still succeeds after the service has asked to quit.
    EXPECT_TRUE(service->Shutdown());
}

TEST_F(LightingServiceTest, TheEndStopsTheThreadsBeforeItLetsGoOfTheDevices) {
    store.SaveSyncStatus(kSyncGen2);
    StoreChoice(kMusicBehavior);
    auto service = MakeService();
    ASSERT_EQ(service->Start(), StartOutcome::Running);
    ASSERT_TRUE(devices.WaitFor("colour", 2, 5s));
    // Ending the session asks to quit once, and the last device call must be the single give-up.
    EXPECT_TRUE(service->OnSessionEnd());
    EXPECT_EQ(quits, 1);
    const auto calls = devices.Calls();
    EXPECT_EQ(calls.back().what, "give up");
    EXPECT_EQ(devices.Calls("give up").size(), 1u);
    std::this_thread::sleep_for(200ms);
    // Nothing reaches the devices 200 ms later, so the threads stopped before the give-up.
    EXPECT_EQ(devices.Calls().size(), calls.size());  // nothing after the give-up
    // The capture thread must not be left running, and the service window must be gone.
    EXPECT_FALSE(analyzer.Capture().ThreadStarted() && analyzer.Running().load() == 1);
    EXPECT_FALSE(windows.FindWindow(kServiceWindowTitle));
}

TEST_F(LightingServiceTest, AForeignMutexOrASecondServiceTouchNothing) {
    // With the foreign mutex present the service starts Idle: it makes no device calls, and the
    // delay event's journal holds at most one entry.
    auto foreign = objects.CreateMutex(kForeignIdleMutex, false, nullptr);
    auto idle = MakeService();
    EXPECT_EQ(idle->Start(), StartOutcome::Idle);
    EXPECT_TRUE(devices.Calls().empty());
    EXPECT_FALSE(objects.Exists(kDelayEvent) && objects.JournalOf(kDelayEvent).size() > 1);
    const auto window = windows.FindWindow(kServiceWindowTitle);
    ASSERT_TRUE(window);
    // The idle service still has its window, and WM_CLOSE sent to it makes the service ask to
    // quit.
    EXPECT_EQ(windows.SendMessage(*window, {kWmClose, 0, 0}, 1000ms), BusResult::Ok);
    EXPECT_EQ(quits, 1);

    // idle is still alive here, so a second service finds one already running, logs it and touches
    // no device.
    auto second = MakeService();
    EXPECT_EQ(second->Start(), StartOutcome::AlreadyRunning);
    EXPECT_TRUE(devices.Calls().empty());
    EXPECT_TRUE(log.Contains("\nService: another lumiserv is running, this one ends!!\n"));
}

}  // namespace
}  // namespace ovra::service
