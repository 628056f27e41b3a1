// Sleep, session end and the service's "defaults restored" notice as the
// window's model meets them: the frame-sync thread parked around a sleep and
// no device written while asleep, release only on a decided end and the
// devices back after a called-off one, and the stored defaults shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "settings/ServiceSettings.h"
#include "tests/support/ui_program/ModelFixture.h"

namespace ovra::test {
namespace {

using Op = FakeNamedObjects::Op;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

class PowerAndSessionTest : public ModelFixture {
protected:
    void SetUp() override { MakeModel(); }
    // Connects the devices and applies `effect` (with the sync box as asked)
    // against a service that lets go at once.
    void ApplyOn(std::initializer_list<std::string> ids, LightingEffect effect, bool syncBox) {
        Discover(ids);
        if (syncBox) {
            ASSERT_TRUE(model->State().syncEnabled);
            model->OnSyncBox();
        }
        FakeServiceSide service(objects);
        if (effect == LightingEffect::Music) {
            model->OnSpecialEffectsBox();
        } else {
            model->OnEffectChoice(effect == LightingEffect::Static      ? EffectChoice::Static
                                  : effect == LightingEffect::Breathing ? EffectChoice::Breathing
                                                                        : EffectChoice::ColourCycle);
            model->SetColour({200, 10, 10});
        }
        model->OnApply();
        ASSERT_EQ(model->CurrentEffect(), effect);
        // The pass the apply's wake-up runs is over before the test goes on.
        FrameSync* sync = model->SyncThread();
        for (int i = 0; sync && i < 500 && sync->PassCount() < 2; ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(50ms);
    }
    std::vector<Op> SyncWakeUps() const {
        std::vector<Op> ops;
        for (auto op : EventOps(FrameSync::kEventName))
            if (op == Op::Set) ops.push_back(op);
        return ops;
    }
    int SleepsOf(std::chrono::milliseconds length) const {
        const auto sleeps = clock.Sleeps();
        return static_cast<int>(std::count(sleeps.begin(), sleeps.end(), length));
    }
};

TEST_F(PowerAndSessionTest, SuspendParksAnActiveSyncAndResumeRunsItAgain) {
    struct Case {
        const char* what;
        std::string headset;
        LightingEffect effect;
        bool syncBox;
        bool parked;  // the suspend pauses the thread and the resume clears it
    } const cases[] = {
        {"gen2, breathing, sync", kGen2Id, LightingEffect::Breathing, true, true},
        {"gen2mid, colour cycle, sync", kMidId, LightingEffect::ColourCycle, true, true},
        // Only these headsets count; the others are left as they are.
        {"tv520, breathing, sync", kTv520Id, LightingEffect::Breathing, true, false},
        {"gen2, music, sync", kGen2Id, LightingEffect::Music, true, false},
        {"gen2, breathing, no sync", kGen2Id, LightingEffect::Breathing, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakeModel();
        ApplyOn({c.headset, kMicId}, c.effect, c.syncBox);
        FrameSync* sync = model->SyncThread();
        ASSERT_NE(sync, nullptr);
        const bool pausedBefore = sync->Paused();
        objects.ClearJournal();
        clock.ClearSleeps();

        model->OnSuspend();
        EXPECT_TRUE(model->Asleep());
        EXPECT_EQ(SleepsOf(200ms), 1) << "the 200 ms come on every suspend";
        EXPECT_EQ(sync->Paused(), c.parked ? true : pausedBefore);
        EXPECT_EQ(SyncWakeUps().size(), c.parked ? 1u : 0u);

        objects.ClearJournal();
        model->OnResume();
        model->OnResume();  // resume critical and resume automatic both come
        EXPECT_FALSE(model->Asleep());
        EXPECT_EQ(sync->Paused(), c.parked ? false : pausedBefore);
        EXPECT_EQ(SyncWakeUps().size(), c.parked ? 2u : 0u);
        model->EndDeviceConnections(EndReason::WindowClose);
    }
}

TEST_F(PowerAndSessionTest, NothingIsWrittenToADeviceWhileTheMachineSleeps) {
    ApplyOn({kGen2Id, kMicId}, LightingEffect::Breathing, true);
    links.gen2.SetFrame(120);
    links.mic.SetFrame(100);
    links.mic.setting = ReportedSetting{10, 20, 30, 1};  // changed on the microphone itself
    model->OnMicButton();
    links.gen2.ClearOps();
    links.mic.ClearOps();

    model->OnSuspend();
    model->SyncThread()->RunPass();  // the pass its wake-up runs
    model->OnMicPollTimer();
    links.mic.setting->mode = 4;  // switched off on the device: would switch the window off
    model->OnMicPollTimer();
    EXPECT_EQ(links.gen2.Ops(), Strings{});
    EXPECT_EQ(links.mic.Ops(), Strings{});
    EXPECT_EQ(model->State().ledSwitch, 1);

    // The resume wakes the thread, whose pass aligns the counters again.
    model->OnResume();
    for (int i = 0; i < 500 && links.mic.Ops().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(links.gen2.Ops().empty());
    EXPECT_EQ(links.gen2.Ops().front(), links.mic.Ops().front());
    EXPECT_EQ(links.gen2.Ops().front().rfind("frame ", 0), 0u);
}

TEST_F(PowerAndSessionTest, DecidedSessionEndReleasesAndACalledOffOneConnectsAgain) {
    ASSERT_TRUE(model->RegisterDeviceChange());
    Discover({kGen2Id, kMicId});
    ASSERT_NE(model->SyncThread(), nullptr);
    links.ClearCalls();
    clock.ClearSleeps();

    EXPECT_TRUE(model->OnSessionEnd());
    EXPECT_EQ(links.Calls(), (Strings{"close hid", "disconnect mic"}));
    EXPECT_FALSE(model->AnyHeadsetConnected());
    EXPECT_FALSE(model->Connected(DeviceFamily::MK470));
    EXPECT_FALSE(host.timerRunning);
    EXPECT_EQ(SleepsOf(200ms), 1);
    tree.Unplug(kMicId);  // noticed while the end stands: nothing connects
    model->OnDeviceChangesReady();
    EXPECT_EQ(links.Calls().size(), 2u);

    links.ClearCalls();
    model->OnSessionEndCancelled();
    EXPECT_EQ(links.Calls(), Strings{"open hid 0b05:1855"});
    EXPECT_TRUE(model->Connected(DeviceFamily::Gen2));
    // The window kept watching: a microphone plugged in now connects.
    tree.Plug(kMicId);
    model->OnDeviceChangesReady();
    EXPECT_EQ(links.Calls(), (Strings{"open hid 0b05:1855", "connect mic"}));
    EXPECT_TRUE(model->Connected(DeviceFamily::MK470));
    EXPECT_TRUE(host.timerRunning);
    ASSERT_NE(model->SyncThread(), nullptr);
    EXPECT_TRUE(model->SyncThread()->Running());

    // The close that follows releases once more, and a late "called off"
    // after it brings nothing back.
    links.ClearCalls();
    model->EndDeviceConnections(EndReason::WindowClose);
    EXPECT_EQ(links.Calls(), (Strings{"close hid", "disconnect mic"}));
    model->OnSessionEndCancelled();
    EXPECT_FALSE(model->AnyHeadsetConnected());
    EXPECT_EQ(links.Calls().size(), 2u);
}

TEST_F(PowerAndSessionTest, CloseAfterASessionEndReleasesNothingTwice) {
    Discover({kTv520Id, kMicId});
    model->OnSessionEnd();
    links.ClearCalls();
    model->EndDeviceConnections(EndReason::WindowClose);
    EXPECT_EQ(links.Calls(), Strings{});
}

TEST_F(PowerAndSessionTest, DefaultsRestoredShowsTheSelectedDevicesStoredChoice) {
    struct Case {
        const char* what;
        std::initializer_list<std::string> ids;
        std::uint32_t storedFor;  // the service's sync mask
        bool shown;               // else the window stays on its own choice
    } const cases[] = {
        // The other device's key tells nothing about the selected one.
        {"headset, defaults for the microphone", {kGen2Id}, 2, false},
        {"headset", {kGen2Id}, 1, true},
        {"microphone", {kMicId}, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakeModel();
        Discover(c.ids);
        model->OnEffectChoice(EffectChoice::ColourCycle);  // no colour: the bars covered
        model->SetColour({10, 200, 10});
        ASSERT_EQ(model->State().panelView, 2);
        StoreDefaultLighting(store, c.storedFor);
        registry.writes.clear();
        links.gen2.ClearOps();
        links.mic.ClearOps();

        model->OnDefaultsRestored();
        const WindowState& state = model->State();
        const Colour colour = c.shown ? kDefaultLighting.colour : Colour{10, 200, 10};
        EXPECT_EQ(state.choice, c.shown ? EffectChoice::Breathing : EffectChoice::ColourCycle);
        EXPECT_EQ(state.colour.red, colour.red);
        EXPECT_EQ(state.colour.green, colour.green);
        EXPECT_EQ(state.colour.blue, colour.blue);
        EXPECT_EQ(state.panelView, c.shown ? 0 : 2);
        EXPECT_EQ(registry.writes, Strings{}) << "nothing is stored";
        EXPECT_EQ(links.gen2.Ops(), Strings{}) << "nothing is sent";
        EXPECT_EQ(links.mic.Ops(), Strings{});
    }
}

}  // namespace
}  // namespace ovra::test
