// Which nodes are devices of ours, which one connects, and what plugging and
// unplugging do to the connection state.
#include <gtest/gtest.h>

#include "tests/support/ui_program/ModelFixture.h"

namespace ovra::test {
namespace {

using Op = FakeNamedObjects::Op;

// Each test starts from a model built in SetUp. Tests that need another node list, or a second
// start-up, clear the tree and call MakeModel again, so earlier connections do not carry over.
class DiscoveryTest : public ModelFixture {
protected:
    void SetUp() override { MakeModel(); }
};

// The first headset node in the list is the one opened, whichever family it is. A second pass over
// the same tree must not open anything again, so the call log stays at exactly one entry.
TEST_F(DiscoveryTest, FirstListedHeadsetConnectsTheOtherOnlyCounts) {
    struct Case {
        std::vector<std::string> ids;
        std::string opened;
    } const cases[] = {
        {{kGen2Id, kGen2AltId}, "open hid 0b05:1855"},
        {{kGen2AltId, kGen2Id}, "open hid 0d8c:01ac"},
        {{kEntryId, kGen2Id}, "open hid 0b05:1859"},
    };
    for (const auto& c : cases) {
        // Calls, tree and model are reset for each case so every case starts unconnected. The
        // EndDeviceConnections at the end of the loop body releases the connection before the next
        // case.
        links.ClearCalls();
        tree.Clear();
        for (auto& id : c.ids) tree.Add(id);
        MakeModel();
        model->DiscoverDevices();
        EXPECT_EQ(links.Calls(), std::vector<std::string>{c.opened});
        model->DiscoverDevices();  // a change of nothing: no new connection
        EXPECT_EQ(links.Calls().size(), 1u);
        model->EndDeviceConnections(EndReason::WindowClose);
    }
}

// During start-up a connection enables the headset button but selects nothing. It sets the
// setting-data event and then the delay event; on the fixture's clock the two last journal entries
// are 100 ms apart.
TEST_F(DiscoveryTest, ConnectingSelectsUnlessStartingUpAndWakesTheService) {
    model->SetStartingUp(true);
    Discover({kGen2Id});
    EXPECT_TRUE(model->Connected(DeviceFamily::Gen2));
    EXPECT_TRUE(model->State().headsetButtonEnabled);
    EXPECT_EQ(model->State().selected, SelectedDevice::None);
    EXPECT_TRUE(Logged("\nConnect Headset Success!!\n"));
    EXPECT_EQ(EventOps(kSettingDataEvent), std::vector<Op>{Op::Set});
    EXPECT_EQ(EventOps(kDelayEvent), std::vector<Op>{Op::Set});
    EXPECT_EQ(objects.JournalOf(kDelayEvent).back().at - objects.JournalOf(kSettingDataEvent).back().at,
              std::chrono::milliseconds(100));

    // Once start-up is over, a microphone joining while nothing is selected takes the selection.
    // It also starts the 500 ms poll timer and updates the model name.
    model->SetStartingUp(false);
    Discover({kGen2Id, kMicId});
    EXPECT_EQ(model->State().selected, SelectedDevice::Microphone) << "nothing was selected";
    EXPECT_TRUE(host.timerRunning);
    EXPECT_EQ(host.timerPeriod, std::chrono::milliseconds(500));
    EXPECT_TRUE(Logged("\nStart Timer!!\n"));
    EXPECT_EQ(model->State().modelName, "KYX Vanta Ostra");
}

// SelectInitialDevice prefers a connected headset and falls back to the microphone. In both halves
// nothing is selected until it is called. The second half rebuilds the model so only the
// microphone is connected.
TEST_F(DiscoveryTest, StartUpEndsWithTheHeadsetSelectedElseTheMicrophone) {
    model->SetStartingUp(true);
    Discover({kMicId, kGen2Id});
    model->SetStartingUp(false);
    ASSERT_EQ(model->State().selected, SelectedDevice::None);
    model->SelectInitialDevice();
    EXPECT_EQ(model->State().selected, SelectedDevice::Headset);

    MakeModel();
    model->SetStartingUp(true);
    Discover({kMicId});
    model->SetStartingUp(false);
    model->SelectInitialDevice();
    EXPECT_EQ(model->State().selected, SelectedDevice::Microphone);
}

// A microphone joining beside the already selected headset does not take the selection. It reads
// its stored behaviour through SettingsStore, and MicLightEffect reports 0 for the value 4.
TEST_F(DiscoveryTest, MicrophoneConnectingBesideTheSelectedHeadsetTakesItsStoredEffect) {
    store.SaveLEDServiceBehavior(kMicTarget, 4);  // music reads as 0 here
    Discover({kGen2Id});
    ASSERT_EQ(model->State().selected, SelectedDevice::Headset);
    Discover({kGen2Id, kMicId});
    EXPECT_EQ(model->State().selected, SelectedDevice::Headset);
    EXPECT_EQ(model->MicLightEffect(), 0u);
}

// A node whose instance ID cannot be read (nullopt) is logged and skipped. The pass still reaches
// the two nodes after it, so neither connected device is dismissed.
TEST_F(DiscoveryTest, UnreadableNodeIsSkippedNotTheEndOfThePass) {
    Discover({kGen2Id, kMicId});
    tree.Clear();
    tree.Add(std::nullopt);
    tree.Add(kGen2Id);
    tree.Add(kMicId);
    model->DiscoverDevices();
    EXPECT_TRUE(Logged("SetupDiGetDeviceInstanceId FAILED!!\n"));
    EXPECT_TRUE(model->Connected(DeviceFamily::Gen2)) << "still attached, not dismissed";
    EXPECT_TRUE(model->Connected(DeviceFamily::MK470));
    EXPECT_FALSE(Logged("Dismiss Gen2!!!!!!!!!\n"));
}

// When the connected Gen2 leaves the tree while a TV520 is still listed, one pass does both steps.
// It dismisses Gen2 and connects the TV520, keeping the headset selected under the new model name.
TEST_F(DiscoveryTest, UnpluggingTheConnectedHeadsetConnectsTheOneStillAttached) {
    Discover({kGen2Id, kTv520Id});
    ASSERT_TRUE(model->Connected(DeviceFamily::Gen2));
    Discover({kTv520Id});
    EXPECT_TRUE(Logged("Dismiss Gen2!!!!!!!!!\n"));
    EXPECT_FALSE(model->Connected(DeviceFamily::Gen2));
    EXPECT_TRUE(model->Connected(DeviceFamily::TV520));
    EXPECT_TRUE(Logged("\nENE Connect ok!\n"));
    EXPECT_EQ(model->State().selected, SelectedDevice::Headset);
    EXPECT_EQ(model->State().modelName, "KYX Headset TV520");
}

// With the ENE library not ready, the TV520 attempt fails and the same pass goes on to connect the
// entry headset. With failOpen, the listed Gen2 cannot be opened: the failure is logged and no
// headset is left connected. The next pass with opening allowed connects it.
TEST_F(DiscoveryTest, FailedConnectionTriesTheNextHeadsetAndAgainOnTheNextPass) {
    links.eneReady = false;
    Discover({kTv520Id, kEntryId});
    EXPECT_TRUE(Logged("\nInit ENE DLL Failed!\n"));
    EXPECT_TRUE(model->Connected(DeviceFamily::Gen2Entry));
    EXPECT_TRUE(Logged("\nConnect Headset_Entry Success!!\n"));

    links.failOpen = true;  // a device that vanished between listing and opening
    // An empty pass first dismisses the entry headset, so the Gen2 pass that follows has no
    // connection to keep.
    Discover({});
    Discover({kGen2Id});
    EXPECT_TRUE(Logged("\nConnect Headset failed, please check usb device!!\n"));
    EXPECT_FALSE(model->AnyHeadsetConnected());
    links.failOpen = false;
    Discover({kGen2Id});
    EXPECT_TRUE(model->Connected(DeviceFamily::Gen2));
}

// Dismissing the selected microphone stops the poll timer, disables the microphone button and
// moves the selection to the headset. The second half checks that the timer stops as well when the
// headset holds the selection.
TEST_F(DiscoveryTest, MicrophoneDismissalStopsThePollAndSelectsTheHeadset) {
    Discover({kMicId});
    ASSERT_EQ(model->State().selected, SelectedDevice::Microphone);
    Discover({kMicId, kGen2Id});
    Discover({kGen2Id});
    EXPECT_TRUE(Logged("Dismiss MK470!!!!!!!!!\n"));
    EXPECT_FALSE(host.timerRunning);
    EXPECT_FALSE(model->State().micButtonEnabled);
    EXPECT_EQ(model->State().selected, SelectedDevice::Headset);
    EXPECT_EQ(model->State().modelName, "KYX Vanta HS");

    // Unselected microphone: its poll stops as well (nothing left to poll).
    Discover({kGen2Id, kMicId});
    ASSERT_EQ(model->State().selected, SelectedDevice::Headset);
    ASSERT_TRUE(host.timerRunning);
    Discover({kGen2Id});
    EXPECT_FALSE(host.timerRunning);
    EXPECT_EQ(model->State().selected, SelectedDevice::Headset);
}

// Unplugged and plugged in again before a pass ran: the instance ID is the
// same, the attachment is not, so every family's connection is made anew.
TEST_F(DiscoveryTest, QuickReplugIsReleasedAndConnectedAgainInOnePass) {
    // Each case pairs one family's node ID with the two link calls expected when an unplug and a
    // replug of that ID are drained together. The expected calls are a release and a fresh
    // connect.
    struct Case {
        std::string id;
        std::vector<std::string> calls;
    } const cases[] = {
        {kGen2Id, {"close hid", "open hid 0b05:1855"}},
        {kMidId, {"close gen2mid 7", "open gen2mid"}},
        {kTv520Id, {"release tv520", "open tv520"}},
        {kMicId, {"disconnect mic", "connect mic"}},
    };
    for (const auto& c : cases) {
        MakeModel();
        // Registration comes before plugging, because the notices from Plug and Unplug are only
        // handed over through OnDeviceChangesReady.
        ASSERT_TRUE(model->RegisterDeviceChange());
        tree.Clear();
        tree.Plug(c.id);
        model->OnDeviceChangesReady();
        // The log is cleared after the first connect so that only the release and the reconnect
        // are compared.
        links.ClearCalls();
        tree.Unplug(c.id);
        tree.Plug(c.id);
        model->OnDeviceChangesReady();
        EXPECT_EQ(links.Calls(), c.calls) << c.id;
        // A later full pass finds the same attachment already connected, so it adds no call and
        // the count stays at 2.
        model->DiscoverDevices();
        EXPECT_EQ(links.Calls().size(), 2u) << c.id << ": the same attachment stays connected";
        model->EndDeviceConnections(EndReason::WindowClose);
    }
}

// If the microphone cannot be disconnected when its node disappears, the model keeps it counted as
// connected and keeps its poll timer running.
TEST_F(DiscoveryTest, MicrophoneThatWillNotDisconnectStaysConnected) {
    Discover({kMicId});
    links.failDisconnect = true;
    Discover({});
    EXPECT_TRUE(Logged("\nDisconnect MK470 Failed!\n"));
    EXPECT_TRUE(model->Connected(DeviceFamily::MK470));
    EXPECT_TRUE(host.timerRunning);
}

// Removing the selected Gen2Mid closes it as the last link call. Selection falls back to the
// microphone, the headset button is disabled, the sync-disabled notice shows and the existing sync
// thread is paused rather than kept running.
TEST_F(DiscoveryTest, HeadsetDismissalWhileSelectedFallsBackToTheMicrophone) {
    Discover({kMidId, kMicId});
    ASSERT_EQ(model->State().selected, SelectedDevice::Headset);
    Discover({kMicId});
    EXPECT_TRUE(Logged("Dismiss Gen2Mid!!!!!!!!!\n"));
    EXPECT_EQ(links.Calls().back(), "close gen2mid 7");
    EXPECT_EQ(model->State().selected, SelectedDevice::Microphone);
    EXPECT_FALSE(model->State().headsetButtonEnabled);
    EXPECT_TRUE(model->State().disableSyncDevShown);
    EXPECT_TRUE(model->SyncThread()->Paused());
}

// Sync is available for the Gen2, Gen2Mid or TV520 headset beside the microphone. It is not
// available for the entry headset with the microphone, or for either device alone. Two passes run
// per case, so a log count of exactly 1 shows the sync thread is created only once.
TEST_F(DiscoveryTest, SyncAvailabilityFollowsThePair) {
    struct Case {
        std::vector<std::string> ids;
        bool available;
    } const cases[] = {
        {{kGen2Id, kMicId}, true},  {{kMidId, kMicId}, true}, {{kTv520Id, kMicId}, true},
        {{kEntryId, kMicId}, false}, {{kGen2Id}, false},      {{kMicId}, false},
    };
    for (const auto& c : cases) {
        log.Clear();
        tree.Clear();
        for (auto& id : c.ids) tree.Add(id);
        MakeModel();
        model->DiscoverDevices();
        model->DiscoverDevices();
        EXPECT_EQ(model->State().syncEnabled, c.available) << c.ids.front();
        EXPECT_EQ(model->State().disableSyncDevShown, !c.available);
        EXPECT_EQ(model->SyncThread() != nullptr, c.available);
        EXPECT_EQ(LoggedCount("\nCreate hThread_SyncLEDThread!!\n"), c.available ? 1 : 0);
        model->EndDeviceConnections(EndReason::WindowClose);
    }
}

// Arrival, remove-complete and an unnamed code are only logged, with "default" for the last. Only
// TreeChanged runs a listing pass, which shows as ListCount rising by one. Every code returns 0.
TEST_F(DiscoveryTest, ChangeCodesAndOnlyTreeChangesRunAPass) {
    const int before = tree.ListCount();
    EXPECT_EQ(model->OnDeviceChange(DeviceChangeCode::Arrival), 0);
    EXPECT_EQ(model->OnDeviceChange(DeviceChangeCode::RemoveComplete), 0);
    EXPECT_EQ(model->OnDeviceChange(static_cast<DeviceChangeCode>(0x18)), 0);
    EXPECT_EQ(tree.ListCount(), before);
    EXPECT_EQ(model->OnDeviceChange(DeviceChangeCode::TreeChanged), 0);
    EXPECT_EQ(tree.ListCount(), before + 1);
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"DBT_DEVICEARRIVAL!!\n", "DBT_DEVICEREMOVECOMPLETE!!\n",
                                                     "OnDeviceChange: default!!\n",
                                                     "DBT_DEVTYP_DEVINST!!\n"}));
}

// A failed notice registration returns false and is logged. A failed listing is logged and ends
// the pass without dismissing anything, so the Gen2 from the previous pass stays connected.
TEST_F(DiscoveryTest, RegistrationFailureAndListFailure) {
    tree.SetWatchFails(true);
    EXPECT_FALSE(model->RegisterDeviceChange());
    EXPECT_TRUE(Logged("\nRegisterDeviceNotification FAILED!!\n"));
    Discover({kGen2Id});
    tree.SetListFails(true);
    model->DiscoverDevices();
    EXPECT_TRUE(Logged("SetupDiGetClassDevs FAILED!!\n"));
    EXPECT_TRUE(model->Connected(DeviceFamily::Gen2)) << "a failed listing dismisses nothing";
}

// i % 7 == 0 holds for i = 0, 7, 14, 21, 28, 35, 42 and 49, which is 8 drains, plus the final one
// makes 9. A bound of 9 listings therefore means each drain ran at most one pass, however many
// notices it held.
TEST_F(DiscoveryTest, StormOfNoticesEndsConsistent) {
    ASSERT_TRUE(model->RegisterDeviceChange());
    for (int i = 0; i < 50; ++i) {
        tree.Plug(kGen2Id);
        tree.Plug(kMicId);
        tree.Unplug(kGen2Id);
        tree.Unplug(kMicId);
        if (i % 7 == 0) model->OnDeviceChangesReady();  // the loop drains now and then
    }
    tree.Plug(kMicId);
    model->OnDeviceChangesReady();
    EXPECT_FALSE(model->AnyHeadsetConnected());
    EXPECT_TRUE(model->Connected(DeviceFamily::MK470));
    EXPECT_EQ(model->State().selected, SelectedDevice::Microphone);
    EXPECT_TRUE(host.timerRunning);
    EXPECT_LE(tree.ListCount(), 9) << "one pass per drain, not one per notice";
}

// onRelease records whether the sync thread is still running at each release. Both entries must be
// false, so the thread has already stopped before either device is let go. The microphone
// disconnect comes last.
TEST_F(DiscoveryTest, EndStopsTheFrameSyncThreadBeforeReleasingAnything) {
    Discover({kGen2Id, kMicId});
    FrameSync* sync = model->SyncThread();
    ASSERT_NE(sync, nullptr);
    std::vector<bool> runningAtRelease;
    links.onRelease = [&](const std::string&) { runningAtRelease.push_back(sync->Running()); };
    model->EndDeviceConnections(EndReason::WindowClose);
    EXPECT_EQ(links.Calls().back(), "disconnect mic");
    EXPECT_EQ(runningAtRelease, (std::vector<bool>{false, false}));
    EXPECT_FALSE(host.timerRunning);
    EXPECT_FALSE(model->AnyHeadsetConnected());
}

// A session end gives up the ENE bridge and stops the poll timer. After that, a pass listing the
// TV520 makes no link call at all.
TEST_F(DiscoveryTest, SessionEndReleasesTheBridgeCopies) {
    Discover({kTv520Id, kMicId});
    model->EndDeviceConnections(EndReason::SessionEnd);
    const auto calls = links.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "give up ene"), calls.end());
    EXPECT_FALSE(host.timerRunning);
    links.ClearCalls();
    Discover({kTv520Id});
    EXPECT_TRUE(links.Calls().empty()) << "nothing connects after the end";
}

}  // namespace
}  // namespace ovra::test
