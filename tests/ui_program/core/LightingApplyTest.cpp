// Applying a choice: what is stored, the handshake with the service, what
// each device is sent, and the paths that end early.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "settings/ServiceSettings.h"
#include "tests/support/ui_program/ModelFixture.h"

namespace ovra::test {
namespace {

using Op = FakeNamedObjects::Op;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Each case starts from a fresh model made in SetUp; cases that need another model mid-way call
// MakeModel again. The helpers below narrow the fakes' records to a single apply.
class ApplyTest : public ModelFixture {
protected:
    void SetUp() override { MakeModel(); }
    // Only talks to the model. The stored and sent values come from the OnApply that follows,
    // which is why the cases always pair this with ApplyQuietly or OnApply.
    void Choose(EffectChoice choice, Colour colour) {
        model->OnEffectChoice(choice);
        model->SetColour(colour);
    }
    // The UI's own operations on the finish event (the service sets it).
    std::vector<Op> FinishOps() const {
        // Drops the Set steps, which the service side makes. For example, a journal of Reset, Set,
        // WaitSignaled, Reset yields Reset, WaitSignaled, Reset.
        std::vector<Op> ops;
        for (auto op : EventOps(kFinishEvent))
            if (op != Op::Set) ops.push_back(op);
        return ops;
    }
    // One apply, its records on their own: what each case checks was done by it.
    void ApplyQuietly() {
        // Without these clears, the wake-up pair from Discover and the writes of earlier applies
        // would show up in EventOps, registry.writes and Logged.
        objects.ClearJournal();
        registry.writes.clear();
        log.Clear();
        model->OnApply();
    }
};

// Crosses four headset families with six effects, so each family gets every effect code stored and
// sent once.
TEST_F(ApplyTest, EachHeadsetFamilyAndEffect) {
    struct Case {
        std::string id;
        // A pointer to member: `links.*family.device` picks the family's own recording device out
        // of the shared FakeDeviceConnections.
        RecordingDevice FakeDeviceConnections::*device;
        std::string sync;  // the stored mask
    } const families[] = {
        {kGen2Id, &FakeDeviceConnections::gen2, "sync 1"},
        {kEntryId, &FakeDeviceConnections::gen2Entry, "sync 0"},
        {kMidId, &FakeDeviceConnections::gen2Mid, "sync 4"},
        {kTv520Id, &FakeDeviceConnections::tv520, "sync 8"},
    };
    // Each choice paired with the code that is stored as behavior and sent as effect.
    // GpuTemperature shares 0 with Static, and Rainbow is 5; 4 is used by Music in the cases
    // below.
    const std::pair<EffectChoice, unsigned> effects[] = {
        {EffectChoice::Static, 0}, {EffectChoice::Breathing, 1}, {EffectChoice::Strobing, 2},
        {EffectChoice::ColourCycle, 3}, {EffectChoice::Rainbow, 5}, {EffectChoice::GpuTemperature, 0},
    };
    // Answers the finish event for the whole loop, so every wait in it ends as WaitSignaled rather
    // than timing out.
    FakeServiceSide service(objects);
    for (const auto& family : families) {
        MakeModel();
        Discover({family.id});
        ASSERT_EQ(model->State().selected, SelectedDevice::Headset);
        for (const auto& [choice, code] : effects) {
            (links.*family.device).ClearOps();
            // The fractional red shows the two roundings. The registry gets 229, the device gets
            // 230, and the log prints 229.6 as given.
            Choose(choice, {229.6, 26.2, 0});
            ApplyQuietly();
            const std::string c = std::to_string(code);
            // The sync mask comes first, then the headset key (target 1) with colour, behavior and
            // switch.
            EXPECT_EQ(registry.writes, (Strings{family.sync, "1:color 229,26,0 behavior " + c + " switch 1"}))
                << family.id << " effect " << c;
            EXPECT_EQ(LightOps(links.*family.device), Strings{"effect " + c + " 230,26,0"});
            EXPECT_EQ(EventOps(kSettingDataEvent), std::vector<Op>{Op::Set});
            // The finish event is reset before the wake-up, waited on, and reset again after the
            // answer.
            EXPECT_EQ(FinishOps(), (std::vector<Op>{Op::Reset, Op::WaitSignaled, Op::Reset}));
            EXPECT_EQ(model->State().shownEffect, code);
            EXPECT_TRUE(Logged("R = 229.6\nG = 26.2\nB = 0\n"));
        }
        model->EndDeviceConnections(EndReason::WindowClose);
    }
}

// Discover's wake-up leaves a Set on the finish event. The apply's first Reset must clear it, so
// the wait here times out instead of taking that stale answer.
TEST_F(ApplyTest, StaleFinishedFromAnEarlierWakeUpDoesNotCount) {
    Discover({kGen2Id});  // its wake-up pair; nobody answers
    auto finish = objects.OpenEvent(kFinishEvent);
    finish->Set();        // a late answer to that wake-up
    objects.InstantTimeouts(&clock);
    Choose(EffectChoice::Static, {1, 2, 3});
    ApplyQuietly();
    EXPECT_EQ(FinishOps(), (std::vector<Op>{Op::Reset, Op::WaitTimeout, Op::Reset}))
        << "this request's own answer is awaited";
}

TEST_F(ApplyTest, HandshakeSpacingAndWaitBeforeTheDeviceWrite) {
    FakeServiceSide service(objects);
    Discover({kGen2Id});
    Choose(EffectChoice::Breathing, {10, 20, 30});
    ApplyQuietly();
    // The UI's own steps, in order (the service thread's steps interleave).
    using Step = std::pair<std::string, Op>;
    std::vector<Step> sequence;
    // Service-side steps are the delay event's non-Set operations and the finish event's Set. The
    // frame-sync event is dropped too, leaving only the UI's order.
    for (auto& r : objects.JournalRecords()) {
        const bool serviceStep = (r.name == kDelayEvent && r.op != Op::Set) ||
                                 (r.name == kFinishEvent && r.op == Op::Set);
        if (!serviceStep && r.name != FrameSync::kEventName) sequence.push_back({r.name, r.op});
    }
    EXPECT_EQ(sequence, (std::vector<Step>{{kFinishEvent, Op::Reset},
                                           {kSettingDataEvent, Op::Set},
                                           {kDelayEvent, Op::Set},
                                           {kFinishEvent, Op::WaitSignaled},
                                           {kFinishEvent, Op::Reset}}));
    // Measured on the fake clock: the delay event is set 100 ms after the settings event.
    EXPECT_EQ(objects.JournalOf(kDelayEvent).back().at - objects.JournalOf(kSettingDataEvent).back().at,
              100ms);
}

// The service reloads the settings the instant it is woken (the settings
// event): whatever an apply or a switch-off stores must be in the store by
// then, or the service acts on the previous choice. The double reads what the
// service acts on: SyncStatus, and the choice of the headset key when a
// headset takes part, else of the microphone key.
TEST_F(ApplyTest, TheServiceWokenByAnApplyReadsTheNewChoice) {
    FakeServiceSide service(objects);
    Discover({kGen2Id, kMicId});
    ASSERT_EQ(model->State().selected, SelectedDevice::Headset);
    Strings seen;
    // Runs at the moment the settings event is set and reads the store then. Any value stored
    // after the wake-up would be missed.
    objects.OnSet(kSettingDataEvent, [&] {
        const std::uint32_t sync = store.LoadSyncStatus();
        // A headset in the mask selects key 1, otherwise the microphone key 2. For example, mask 3
        // has a headset, so key 1 is read.
        const SettingsTarget target = SyncHasHeadset(sync) ? kHeadsetTarget : kMicTarget;
        const Colour c = store.LoadLEDColour(target);
        char text[96];
        std::snprintf(text, sizeof text, "sync %u, %u: effect %u colour %g,%g,%g switch %u", sync, target,
                      store.LoadLEDServiceBehavior(target), c.red, c.green, c.blue, store.LoadLEDSwitch(target));
        seen.push_back(text);
    });
    // The steps run in order on one model and build on each other. The microphone button moves the
    // selection, and the sync box then covers both devices. Each step expects exactly one wake-up.
    const struct Step {
        const char* what;
        std::function<void()> act;
        Strings wokenWith;
    } steps[] = {
        {"headset apply",
         [&] {
             Choose(EffectChoice::Breathing, {10, 20, 30});
             model->OnApply();
         },
         {"sync 1, 1: effect 1 colour 10,20,30 switch 1"}},
        {"microphone apply",
         [&] {
             model->OnMicButton();
             Choose(EffectChoice::Static, {40, 50, 60});
             model->OnApply();
         },
         {"sync 2, 2: effect 0 colour 40,50,60 switch 1"}},
        {"music to both (woken once, at the end)",
         [&] {
             // Mask 3 is the headset bit 1 plus the microphone bit 2.
             model->OnSyncBox();
             Choose(EffectChoice::Music, {70, 80, 90});
             model->OnApply();
         },
         {"sync 3, 1: effect 4 colour 70,80,90 switch 1"}},
        {"switch off", [&] { model->OnSwitchButton(); }, {"sync 3, 1: effect 4 colour 70,80,90 switch 0"}},
    };
    // Cleared per step so each expectation holds only the wake-ups that step caused.
    for (const auto& step : steps) {
        seen.clear();
        step.act();
        EXPECT_EQ(seen, step.wokenWith) << step.what;
    }
    objects.OnSet(kSettingDataEvent, nullptr);  // `seen` ends here; the model's end may still wake
}

// Without a headset, the mask is 2, the record goes to key 2, and the strobing code 2 becomes the
// microphone's light effect.
TEST_F(ApplyTest, MicrophoneSelectedGetsItsOwnHandshakeAndMode) {
    FakeServiceSide service(objects);
    Discover({kMicId});
    Choose(EffectChoice::Strobing, {1, 2, 3});
    ApplyQuietly();
    EXPECT_EQ(registry.writes, (Strings{"sync 2", "2:color 1,2,3 behavior 2 switch 1"}));
    EXPECT_EQ(LightOps(links.mic), Strings{"effect 2 1,2,3"});
    EXPECT_EQ(FinishOps(), (std::vector<Op>{Op::Reset, Op::WaitSignaled, Op::Reset}));
    EXPECT_EQ(model->MicLightEffect(), 2u);
}

// No FakeServiceSide here, and none is needed, because music makes no release request. The mask 10
// is the tv520 bit 8 plus the microphone bit 2, and both keys get behavior 4.
TEST_F(ApplyTest, MusicToTv520WithSyncBoxAndMicrophone) {
    Discover({kTv520Id, kMicId});
    ASSERT_TRUE(model->State().syncEnabled);
    model->OnSyncBox();
    Choose(EffectChoice::Music, {200, 100, 50});
    ApplyQuietly();
    EXPECT_EQ(registry.writes, (Strings{"sync 10", "1:color 200,100,50 behavior 4 switch 1",
                                        "2:color 200,100,50 behavior 4 switch 1"}));
    EXPECT_EQ(LightOps(links.tv520), Strings{"effect 4 200,100,50"});
    EXPECT_EQ(LightOps(links.mic), Strings{"effect 4 200,100,50"});
    // No release request: only the wake-up pair at the end, no wait.
    EXPECT_EQ(EventOps(kSettingDataEvent), std::vector<Op>{Op::Set});
    EXPECT_EQ(EventOps(kDelayEvent), std::vector<Op>{Op::Set});
    for (auto op : EventOps(kFinishEvent)) EXPECT_NE(op, Op::WaitSignaled);
    // Music leaves both the microphone effect and the shown effect at 0, not 4.
    EXPECT_EQ(model->MicLightEffect(), 0u);
    EXPECT_EQ(model->State().shownEffect, 0);
    EXPECT_TRUE(model->SyncThread()->Paused()) << "music has no frames to keep in step";
}

// An animated effect with the sync box runs the frame-sync thread. Unticking the box and applying
// again pauses it.
TEST_F(ApplyTest, SyncBoxWithAnimatedEffectWakesTheThreadAndSendsBoth) {
    FakeServiceSide service(objects);
    Discover({kGen2Id, kMicId});
    model->OnSyncBox();
    Choose(EffectChoice::ColourCycle, {1, 1, 1});
    ApplyQuietly();
    EXPECT_EQ(registry.writes.front(), "sync 3");
    EXPECT_EQ(LightOps(links.gen2), Strings{"effect 3 1,1,1"});
    EXPECT_EQ(LightOps(links.mic), Strings{"effect 3 1,1,1"});
    EXPECT_FALSE(model->SyncThread()->Paused());
    model->OnSyncBox();
    ApplyQuietly();
    EXPECT_TRUE(model->SyncThread()->Paused());
}

// InstantTimeouts with no service: the apply still writes after the bounded wait, and no notice is
// raised.
TEST_F(ApplyTest, ServiceThatNeverAnswersBoundsTheWaitThenWritesAnyway) {
    objects.InstantTimeouts(&clock);
    Discover({kGen2Id});
    Choose(EffectChoice::Static, {255, 0, 0});
    const auto before = clock.Now();
    ApplyQuietly();
    EXPECT_TRUE(Logged("\nm_hLEDFinishedEvent - TimeOut\n"));
    // The 100 ms spacing after the wake-up plus a 3000 ms wait that ends as a timeout.
    EXPECT_EQ(clock.Now() - before, 100ms + 3000ms);
    EXPECT_EQ(LightOps(links.gen2), Strings{"effect 0 255,0,0"}) << "stored and sent agree";
    EXPECT_EQ(FinishOps(), (std::vector<Op>{Op::Reset, Op::WaitTimeout, Op::Reset}));
    EXPECT_TRUE(notifier.notices.empty());
}

// Two early exits. The first is nothing selected; the second has BLE on, where both apply and the
// switch button stop before any store or send.
TEST_F(ApplyTest, NothingSelectedOrBleOnStoresAndSendsNothing) {
    Discover({});
    ApplyQuietly();
    EXPECT_EQ(notifier.notices, Strings{"Please select a device."});
    EXPECT_EQ(notifier.captions, Strings{"OVRA(ZIRUZAVUVU)"});
    EXPECT_TRUE(registry.writes.empty()) << "not even the sync status";

    links.bleOn = true;
    Discover({kMidId});
    ApplyQuietly();
    model->OnSwitchButton();
    EXPECT_EQ(notifier.notices.back(), "BLE Status is ON. Unable to operate.");
    // One notice from the empty selection plus one each from the BLE apply and the BLE switch
    // press.
    EXPECT_EQ(notifier.notices.size(), 3u);
    EXPECT_TRUE(registry.writes.empty());
    EXPECT_TRUE(LightOps(links.gen2Mid).empty());
    // The switch stays showing on, since nothing was switched off.
    EXPECT_EQ(model->State().offOnButton, 1);
}

// The HID headset refusing ends the apply before the microphone, and the finish event must not be
// left set for a later wait.
TEST_F(ApplyTest, HidHeadsetRefusingTheChoiceIsReportedAndResetsTheFinishEvent) {
    FakeServiceSide service(objects);
    Discover({kGen2Id, kMicId});
    model->OnSyncBox();
    links.gen2.acceptWrites = false;
    Choose(EffectChoice::Breathing, {9, 9, 9});
    ApplyQuietly();
    EXPECT_EQ(notifier.notices, Strings{std::string(kNotSentText)});
    EXPECT_TRUE(LightOps(links.mic).empty()) << "the apply ended at the headset";
    EXPECT_EQ(EventOps(kFinishEvent).back(), Op::Reset);
    EXPECT_FALSE(objects.IsSet(kFinishEvent));

    links.gen2.acceptWrites = true;
    links.ClearCalls();
    model->DiscoverDevices();
    // The failed HID connection is closed and reopened on the next discovery pass.
    EXPECT_EQ(links.Calls(), (Strings{"close hid", "open hid 0b05:1855"})) << "made anew";
}

// A bridge headset or the microphone that does not take the choice: the other
// device still gets it, one notice names every device that did not, and the
// next discovery pass makes the failed connections anew.
TEST_F(ApplyTest, BridgeHeadsetOrMicrophoneRefusingTheChoiceGivesOneNoticeAndReconnects) {
    FakeServiceSide service(objects);
    struct Case {
        bool headsetTakes, micTakes;
        Strings notices, nextPass;
    } const cases[] = {
        {false, true, {kNotSentText}, {"close gen2mid 7", "open gen2mid"}},
        {true, false, {kNotSentMicText}, {"disconnect mic", "connect mic"}},
        {false, false, {kNotSentBothText}, {"close gen2mid 7", "disconnect mic", "open gen2mid", "connect mic"}},
        {true, true, {}, {}},
    };
    // One model serves all four cases. Mask 6 is the gen2mid bit 4 plus the microphone bit 2, and
    // both keys are stored whatever the devices answer.
    Discover({kMidId, kMicId});
    model->OnSyncBox();
    Choose(EffectChoice::Static, {9, 9, 9});
    for (const auto& c : cases) {
        // Labels the case by its expected notice, or "none" for the case where both take the
        // choice.
        SCOPED_TRACE(c.notices.empty() ? "none" : c.notices[0]);
        ASSERT_TRUE(model->State().syncChecked);
        links.gen2Mid.acceptWrites = c.headsetTakes;
        links.mic.acceptWrites = c.micTakes;
        links.gen2Mid.ClearOps();
        links.mic.ClearOps();
        notifier.notices.clear();
        ApplyQuietly();
        EXPECT_EQ(LightOps(links.gen2Mid), Strings{"effect 0 9,9,9"});
        EXPECT_EQ(LightOps(links.mic), Strings{"effect 0 9,9,9"});
        EXPECT_EQ(registry.writes, (Strings{"sync 6", "1:color 9,9,9 behavior 0 switch 1",
                                            "2:color 9,9,9 behavior 0 switch 1"}));
        EXPECT_EQ(notifier.notices, c.notices);

        // Both are made to accept again before discovery, so the pass only remakes what failed.
        // The last case therefore expects no calls.
        links.gen2Mid.acceptWrites = links.mic.acceptWrites = true;
        links.ClearCalls();
        model->DiscoverDevices();
        EXPECT_EQ(links.Calls(), c.nextPass);
        EXPECT_EQ(model->State().selected, SelectedDevice::Headset) << "made anew, still the one selected";
    }
}

// Switching off: a light that did not go off keeps its stored switch, the
// window's switch keeps showing on (pressing it again tries again), the other
// device goes off, one notice names what stayed on.
TEST_F(ApplyTest, SwitchOffThatADeviceRefusesKeepsTheSwitchOnWithOneNotice) {
    // No FakeServiceSide is needed, since switching off does not wait on the finish event.
    struct Case {
        bool headsetTakes, micTakes;
        Strings notices, stored, nextPass;
    } const cases[] = {
        {false, true, {kNotOffText}, {"2:switch 0"}, {"close gen2mid 7", "open gen2mid"}},
        {true, false, {kNotOffMicText}, {"1:switch 0"}, {"disconnect mic", "connect mic"}},
        {false, false, {kNotOffBothText}, {}, {"close gen2mid 7", "disconnect mic", "open gen2mid", "connect mic"}},
    };
    Discover({kMidId, kMicId});
    model->OnSyncBox();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notices[0]);
        ASSERT_EQ(model->State().offOnButton, 1);
        links.gen2Mid.acceptWrites = c.headsetTakes;
        // An answered mode of 4 counts as the microphone going off, and no answer counts as
        // refusal.
        links.micOffAnswer = c.micTakes ? std::optional<std::uint8_t>(4) : std::nullopt;
        notifier.notices.clear();
        registry.writes.clear();
        objects.ClearJournal();
        model->OnSwitchButton();
        EXPECT_EQ(model->State().offOnButton, 1);
        EXPECT_EQ(model->State().ledSwitch, 1);
        // Only the device that went off has switch 0 stored, and when both refuse nothing is
        // stored.
        EXPECT_EQ(registry.writes, c.stored);
        EXPECT_EQ(notifier.notices, c.notices);
        EXPECT_EQ(EventOps(kDelayEvent), std::vector<Op>{Op::Set}) << "the service follows what went off";

        links.gen2Mid.acceptWrites = true;
        links.micOffAnswer = 4;
        links.ClearCalls();
        model->DiscoverDevices();
        EXPECT_EQ(links.Calls(), c.nextPass);
    }
}

// Switch off, then on, on the entry headset after a stored static apply.
TEST_F(ApplyTest, SwitchOffAndOn) {
    FakeServiceSide service(objects);
    Discover({kEntryId});
    Choose(EffectChoice::Static, {50, 60, 70});
    ApplyQuietly();
    links.gen2Entry.ClearOps();

    registry.writes.clear();
    objects.ClearJournal();
    model->OnSwitchButton();
    EXPECT_EQ(model->State().offOnButton, 0);
    EXPECT_EQ(model->State().ledSwitch, 0);
    EXPECT_EQ(LightOps(links.gen2Entry), Strings{"off"});
    EXPECT_EQ(registry.writes, Strings{"1:switch 0"});
    const auto delayOps = EventOps(kDelayEvent);
    EXPECT_EQ(std::count(delayOps.begin(), delayOps.end(), Op::Set), 1);
    for (auto op : EventOps(kFinishEvent)) EXPECT_NE(op, Op::WaitSignaled) << "off does not wait";
    // Off shows panel view 1 with apply disabled, and switching on brings back panel view 4.
    EXPECT_EQ(model->State().panelView, 1);
    EXPECT_FALSE(model->State().panel.apply);

    registry.writes.clear();
    model->OnSwitchButton();
    EXPECT_EQ(model->State().offOnButton, 1);
    // Switching on resends the stored choice and stores the full record again, mask 0 included.
    EXPECT_EQ(LightOps(links.gen2Entry), (Strings{"off", "effect 0 50,60,70"}));
    EXPECT_EQ(registry.writes, (Strings{"sync 0", "1:color 50,60,70 behavior 0 switch 1"}));
    EXPECT_EQ(model->State().panelView, 4) << "single-colour headset panel";
}

// The mode the microphone reports on switch-off (4) becomes its light effect.
TEST_F(ApplyTest, SwitchOffOfTheMicrophoneTakesItsReportedMode) {
    Discover({kMicId});
    links.micOffAnswer = 4;
    model->OnSwitchButton();
    EXPECT_EQ(LightOps(links.mic), Strings{"off"});
    EXPECT_EQ(model->MicLightEffect(), 4u);
    EXPECT_EQ(registry.writes, Strings{"2:switch 0"});
}

// With nothing read back, the model's defaults (breathing, 229,26,0) are what the first apply
// stores and sends.
TEST_F(ApplyTest, NeverStoredValuesAreNotStoredBack) {
    FakeServiceSide service(objects);
    Discover({kMidId});  // no read-back: the (missing) stored choice is all there is
    EXPECT_EQ(model->State().choice, EffectChoice::Breathing);
    ApplyQuietly();
    EXPECT_EQ(registry.writes, (Strings{"sync 4", "1:color 229,26,0 behavior 1 switch 1"}));
    EXPECT_EQ(LightOps(links.gen2Mid), Strings{"effect 1 229,26,0"});
}

// Each case starts with a selected microphone reporting colour 10,20,30 in mode 1. Timeouts are
// instant so polls and applies never block.
class MicPollTest : public ModelFixture {
protected:
    void SetUp() override {
        MakeModel();
        objects.InstantTimeouts(&clock);
        links.mic.setting = ReportedSetting{10, 20, 30, 1};
        Discover({kMicId});
        ASSERT_EQ(model->State().selected, SelectedDevice::Microphone);
        links.mic.ClearOps();
    }
    // Changes only the reported mode, then fires the poll timer as the window would.
    void Poll(std::uint8_t mode) {
        links.mic.setting->mode = mode;
        model->OnMicPollTimer();
    }
};

// A reported mode of 4 means switched off on the device. A second poll with the same mode finds
// the window already off and logs nothing.
TEST_F(MicPollTest, MicrophoneSwitchedOffOnTheDeviceSwitchesTheWindowOff) {
    Poll(4);
    EXPECT_TRUE(Logged("Light effect need to be updated!!\n"));
    EXPECT_EQ(model->State().offOnButton, 0);
    EXPECT_EQ(model->State().ledSwitch, 0);
    EXPECT_EQ(LightOps(links.mic), Strings{"off"});
    log.Clear();
    Poll(4);  // already off: nothing more
    EXPECT_TRUE(log.Texts().empty());
}

// The cases run in order on one model, each poll compared against the mode left by the previous
// one. Modes 1 and 7 both map to Static.
TEST_F(MicPollTest, ChangesMadeOnTheMicrophoneMoveTheChoice) {
    struct Case {
        std::uint8_t mode;
        EffectChoice choice;
    } const cases[] = {{2, EffectChoice::Breathing}, {3, EffectChoice::ColourCycle},
                       {1, EffectChoice::Static},    {7, EffectChoice::Static}};
    for (const auto& c : cases) {
        Poll(c.mode);
        EXPECT_EQ(model->State().choice, c.choice) << int(c.mode);
        EXPECT_TRUE(LightOps(links.mic).empty()) << "the switch is on: nothing is sent back";
    }
}

// Turning on from the device makes the window switch on and apply Static with the colour the
// microphone reported.
TEST_F(MicPollTest, OffToStaticSwitchesOnAndApplies) {
    model->OnSwitchButton();  // off
    ASSERT_EQ(model->State().ledSwitch, 0);
    links.mic.ClearOps();
    Poll(1);
    EXPECT_TRUE(Logged("Off to Static!!\n"));
    EXPECT_EQ(model->State().ledSwitch, 1);
    EXPECT_EQ(model->State().choice, EffectChoice::Static);
    EXPECT_EQ(LightOps(links.mic), Strings{"effect 0 10,20,30"});
}

// After a music apply the microphone reads back as mode 1, which is the program's own send and is
// ignored. Only a different mode, here 2, counts as leaving music.
TEST_F(MicPollTest, MusicToStaticAndStrobingReadsBackAsColourCycle) {
    model->OnEffectChoice(EffectChoice::Music);
    model->OnApply();
    links.mic.ClearOps();
    Poll(1);  // music shows as mode 1: what the program sent itself
    EXPECT_FALSE(Logged("Music to Static!!\n"));
    EXPECT_TRUE(LightOps(links.mic).empty());
    Poll(2);
    EXPECT_TRUE(Logged("Music to Static!!\n"));
    EXPECT_EQ(LightOps(links.mic), Strings{"effect 0 10,20,30"});

    model->OnEffectChoice(EffectChoice::Strobing);
    model->OnApply();
    EXPECT_EQ(links.mic.Ops().back(), "effect 2 10,20,30");
    // Strobing was sent as effect 2, but the microphone reports 3, so the window moves to
    // ColourCycle.
    Poll(3);
    EXPECT_EQ(model->State().choice, EffectChoice::ColourCycle);
    EXPECT_EQ(model->MicLightEffect(), 3u);
}

// Discovering again adds the headset so the sync box can be ticked, and a mode change from the
// microphone unticks it.
TEST_F(MicPollTest, ADifferentModeUnchecksTheSyncBox) {
    Discover({kMicId, kGen2Id});
    model->OnSyncBox();
    ASSERT_TRUE(model->State().syncChecked);
    Poll(3);
    EXPECT_TRUE(Logged("cancel checkbox for sync!!\n"));
    EXPECT_FALSE(model->State().syncChecked);
}

// Mode 0 twice leaves the box ticked, while mode 2 counts as a change and unticks it.
TEST_F(MicPollTest, OnAFirstRunTheSyncBoxStaysTickedUntilTheMicrophoneChanges) {
    // Nothing stored yet; the microphone joins the selected headset showing
    // a light of its own.
    MakeModel();
    Discover({kGen2Id, kMicId});
    ASSERT_EQ(model->State().selected, SelectedDevice::Headset);
    model->OnSyncBox();
    Poll(0);
    Poll(0);
    EXPECT_TRUE(model->State().syncChecked);
    Poll(2);
    EXPECT_FALSE(model->State().syncChecked);
}

}  // namespace
}  // namespace ovra::test
