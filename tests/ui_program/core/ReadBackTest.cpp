// Selecting a device and reading its lighting back into the window.
#include <gtest/gtest.h>

#include "tests/support/ui_program/ModelFixture.h"

namespace ovra::test {
namespace {

// Parameterised cases seed the settings store with a device's stored lighting, give one fake
// device a reported setting, build the model, discover that device and check the window's shown
// effect, colour and on/off state against the expected values. Stored fields hold the out-of-range
// markers kUnsetBehavior, kNever and kUnsetSwitch where nothing was ever saved. SelectionTest then
// checks the selection buttons, the model name of each family, and how each effect choice sets the
// panel view and sync availability.
struct Stored {
    std::uint32_t behavior;
    Colour colour;
    std::uint32_t lightSwitch;
};

// The last three fields are the expected window state; offOn is checked against both the on/off
// button and the LED switch.
struct ReadBackCase {
    const char* name;
    std::string id;
    std::uint32_t target;
    Stored stored;
    std::optional<ReportedSetting> device;  // what the device reports
    std::uint8_t shown;
    Colour colour;
    std::uint8_t offOn;
};

// Every channel is 256, one above a byte's range, so this colour marks "never stored".
constexpr Colour kNever{256, 256, 256};

class ReadBackTest : public ModelFixture, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBackTest, WindowShowsWhatTheDeviceAndTheStoreSay) {
    const auto& c = GetParam();
    // The "never stored" markers are left unwritten.
    if (c.stored.behavior != kUnsetBehavior) store.SaveLEDServiceBehavior(c.target, c.stored.behavior);
    // Only the whole marker is skipped: a colour such as {10, 256, 10} is saved, and the
    // PartlyStoredColourIsReplacedWhole case expects the default {229, 26, 0} in its place.
    if (!(c.stored.colour == kNever)) store.SaveLEDColour(c.target, c.stored.colour);
    if (c.stored.lightSwitch != kUnsetSwitch) store.SaveLEDSwitch(c.target, c.stored.lightSwitch);
    // Any id other than the three listed falls through to the microphone fake.
    RecordingDevice& device = c.id == kEntryId  ? links.gen2Entry
                              : c.id == kGen2Id ? links.gen2
                              : c.id == kMidId  ? links.gen2Mid
                                                : links.mic;
    // The case names treat std::nullopt as a read that fails, leaving the store or the default to
    // decide.
    device.setting = c.device;
    // The model is made only after the store is seeded, so the values it reads at discovery are
    // the case's.
    MakeModel();
    Discover({c.id});
    const auto& s = model->State();
    EXPECT_EQ(int(s.shownEffect), int(c.shown));
    EXPECT_EQ(s.colour.red, c.colour.red);
    EXPECT_EQ(s.colour.green, c.colour.green);
    EXPECT_EQ(s.colour.blue, c.colour.blue);
    EXPECT_EQ(int(s.offOnButton), int(c.offOn));
    EXPECT_EQ(s.ledSwitch, c.offOn);
}

// For example, EntryKeepsOnlyRed: the device reports 200, 50, 10, and the window is expected to
// show effect 1 with colour {200, 0, 0}, keeping only the red channel.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBackTest,
    ::testing::Values(
        ReadBackCase{"EntryKeepsOnlyRed", kEntryId, 1, {0, {1, 2, 3}, 1}, ReportedSetting{200, 50, 10, 2},
                     1, {200, 0, 0}, 1},
        ReadBackCase{"Gen2StoredMusicIgnoresTheDevice", kGen2Id, 1, {4, {7, 8, 9}, 1},
                     ReportedSetting{200, 50, 10, 2}, 4, {7, 8, 9}, 1},
        ReadBackCase{"Gen2ReadFailsUsesStore", kGen2Id, 1, {3, {7, 8, 9}, 1}, std::nullopt, 3, {7, 8, 9}, 1},
        ReadBackCase{"Gen2GarbageModeUsesStore", kGen2Id, 1, {1, {7, 8, 9}, 1},
                     ReportedSetting{1, 2, 3, 0xEE}, 1, {7, 8, 9}, 1},
        ReadBackCase{"Gen2MidRainbowShowsStatic", kMidId, 1, {5, {4, 5, 6}, 1}, std::nullopt, 0, {4, 5, 6}, 1},
        ReadBackCase{"MicOffShowsStoredEffectAndReadColour", kMicId, 2, {1, {4, 5, 6}, 1},
                     ReportedSetting{11, 12, 13, 4}, 1, {11, 12, 13}, 1},
        ReadBackCase{"MicColourCycle", kMicId, 2, {0, {4, 5, 6}, 1}, ReportedSetting{11, 12, 13, 3}, 3,
                     {11, 12, 13}, 1},
        ReadBackCase{"SwitchOffShowsTheStoredChoice", kGen2Id, 1, {2, {40, 50, 60}, 0},
                     ReportedSetting{1, 2, 3, 1}, 2, {40, 50, 60}, 0},
        ReadBackCase{"MicSwitchOff", kMicId, 2, {3, {40, 50, 60}, 0}, ReportedSetting{1, 2, 3, 1}, 3,
                     {40, 50, 60}, 0},
        // First run: nothing stored. The device's own state, or the default
        // lighting; never the out-of-range "unset" values.
        ReadBackCase{"NeverStoredHidTakesTheDevice", kGen2Id, 1, {255, kNever, 255},
                     ReportedSetting{30, 40, 50, 3}, 2, {30, 40, 50}, 1},
        ReadBackCase{"NeverStoredHidReadFailsTakesDefault", kGen2Id, 1, {255, kNever, 255}, std::nullopt, 1,
                     {229, 26, 0}, 1},
        ReadBackCase{"NeverStoredMidTakesDefault", kMidId, 1, {255, kNever, 255}, std::nullopt, 1,
                     {229, 26, 0}, 1},
        ReadBackCase{"NeverStoredMicTakesTheDevice", kMicId, 2, {255, kNever, 255},
                     ReportedSetting{9, 8, 7, 2}, 1, {9, 8, 7}, 1},
        ReadBackCase{"PartlyStoredColourIsReplacedWhole", kMidId, 1, {0, {10, 256, 10}, 1}, std::nullopt, 0,
                     {229, 26, 0}, 1}),
    [](const auto& p) { return std::string(p.param.name); });

class SelectionTest : public ModelFixture {
protected:
    // The reported settings are set before any Discover call, so the reads during discovery return
    // them.
    void SetUp() override {
        MakeModel();
        links.gen2.setting = ReportedSetting{1, 2, 3, 1};
        links.mic.setting = ReportedSetting{4, 5, 6, 2};
    }
};

TEST_F(SelectionTest, ButtonsSelectReadBackAndNameTheModel) {
    Discover({kGen2Id, kMicId});
    ASSERT_EQ(model->State().selected, SelectedDevice::Headset);
    EXPECT_EQ(model->State().modelName, "KYX Vanta HS");
    // Counting the reads first lets the next press prove that it adds none.
    const int headsetReads = links.gen2.SettingReads();
    model->OnHeadsetButton();  // already selected: nothing, not even a read
    EXPECT_EQ(links.gen2.SettingReads(), headsetReads);
    EXPECT_EQ(LoggedCount("OnBnClickedBtnHeadset!!!!!!!!\n"), 1);

    model->OnMicButton();
    EXPECT_TRUE(Logged("OnBnClickedBtnMic!!!!!!!!\n"));
    EXPECT_EQ(model->State().selected, SelectedDevice::Microphone);
    EXPECT_EQ(model->State().modelName, "KYX Vanta Ostra");
    EXPECT_EQ(model->State().choice, EffectChoice::Breathing);
    // The microphone reported mode 2, which is expected to appear as the Breathing choice and
    // light effect 1.
    EXPECT_EQ(model->MicLightEffect(), 1u);
    EXPECT_GT(host.redraws, 0);
}

TEST_F(SelectionTest, ModelNamesPerFamily) {
    const std::pair<std::string, const char*> names[] = {
        {kGen2Id, "KYX Vanta HS"}, {kEntryId, "KYX Vanta Corda 300"},
        {kMidId, "KYX Vanta Corda 500"}, {kTv520Id, "KYX Headset TV520"}};
    for (const auto& [id, name] : names) {
        // Each family gets a fresh model, and the EndDeviceConnections call below releases the
        // device before the next pass of the loop.
        MakeModel();
        Discover({id});
        EXPECT_EQ(model->State().modelName, name);
        model->EndDeviceConnections(EndReason::WindowClose);
    }
}

TEST_F(SelectionTest, EffectChoicesSetViewsAndSyncAvailability) {
    // The TV520 headset is selected first, so every choice below should keep the strobing choice
    // available.
    Discover({kTv520Id, kMicId});
    model->SetColour({10, 20, 30});
    struct Case {
        EffectChoice choice;
        int view;
        bool syncEnabled;
    } const cases[] = {
        {EffectChoice::Strobing, 0, false}, {EffectChoice::Static, 0, true},
        {EffectChoice::Rainbow, 2, false},  {EffectChoice::ColourCycle, 2, true},
        {EffectChoice::Music, 2, true},     {EffectChoice::GpuTemperature, 2, true},
    };
    // Strobing and Static use view 0 and Rainbow onwards use view 2, while sync is expected to be
    // off only for Strobing and Rainbow.
    for (const auto& c : cases) {
        model->OnEffectChoice(c.choice);
        EXPECT_EQ(model->State().panelView, c.view) << int(c.choice);
        EXPECT_EQ(model->State().syncEnabled, c.syncEnabled) << int(c.choice);
        EXPECT_TRUE(model->State().panel.strobingChoice) << "TV520 with the headset selected";
    }
    // With equal channels, Breathing is expected to bring up view 3 and make the lightness bar
    // active.
    model->SetColour({50, 50, 50});
    model->OnEffectChoice(EffectChoice::Breathing);
    EXPECT_EQ(model->State().panelView, 3) << "grey colour: lightness bar";
    EXPECT_EQ(model->State().activeBar, ActiveBar::Lightness);
    // Each press of the box toggles it: the first selects Music, and the second returns the choice
    // to None with view 0.
    model->OnSpecialEffectsBox();
    EXPECT_EQ(model->State().choice, EffectChoice::Music);
    model->OnSpecialEffectsBox();
    EXPECT_EQ(model->State().choice, EffectChoice::None);
    EXPECT_EQ(model->State().panelView, 0);
}

}  // namespace
}  // namespace ovra::test
