// Clicks on the window reach the model, the bar tabs switch the picker, and
// a press on the bare surface moves the window.
#include "tests/ui_program/window/FakeDesktopWindow.h"
#include "tests/ui_program/window/WindowFixture.h"

namespace ovra::ui::testing {
namespace {

using namespace layout;
using test::kGen2Id;
using test::kMicId;

// Each test gets its own fake desktop, which records move drags and minimises once it is attached.
class WindowCommands : public WindowFixture {
protected:
    FakeDesktopWindow desktop;
};

TEST_F(WindowCommands, EffectSwitchAndDeviceClicksReachTheModel) {
    links.gen2.setting = test::ReportedSetting{229, 26, 0, 1};
    links.mic.setting = test::ReportedSetting{0, 120, 255, 1};
    Start({kGen2Id, kMicId});
    Click(kBreathing);
    EXPECT_EQ(model->State().choice, EffectChoice::Breathing);
    EXPECT_TRUE(window->Controls().Button(kBreathing).Checked());
    Click(kSync);
    EXPECT_TRUE(model->State().syncChecked);
    // The sync check box swaps to its checked picture when checked.
    EXPECT_EQ(window->Controls().Check(kSync).NormalId(), 164);
    Click(kSwitch);
    EXPECT_EQ(model->State().offOnButton, 0);
    EXPECT_TRUE(window->Controls().Find(kOverlayOff).Visible());
    // Once the light switch is off, the effect radios are disabled, so the Static click after this
    // is ignored.
    EXPECT_FALSE(window->Controls().Find(kBreathing).Enabled()) << "view 1 disables the effects";
    Click(kStatic);
    EXPECT_EQ(model->State().choice, EffectChoice::Breathing) << "a disabled radio takes no click";
    Click(kMic);
    EXPECT_EQ(model->State().selected, SelectedDevice::Microphone);
}

// The log is cleared after start-up, so the final comparison sees only the tab clicks.
TEST_F(WindowCommands, BarTabsSwitchBetweenValueAndLightness) {
    links.gen2.setting = test::ReportedSetting{229, 26, 0, 1};
    Start({kGen2Id});
    log.Clear();
    Click(kLightnessBar);
    EXPECT_EQ(model->State().activeBar, ActiveBar::Lightness);
    EXPECT_EQ(model->State().panelView, 3);
    // At lightness 1.0 every channel is 255.
    EXPECT_EQ(model->State().colour.red, 255) << "the grey of lightness 1.0";
    EXPECT_EQ(model->State().colour.blue, 255);
    EXPECT_TRUE(window->Controls().Find(kLightnessThumb).Visible());
    EXPECT_FALSE(window->Controls().Find(kValueThumb).Visible());
    // A second click on the tab that is already selected writes no log line, so the log ends up
    // with just two entries.
    Click(kLightnessBar);  // already selected: nothing
    Click(kValueBar);
    EXPECT_EQ(model->State().activeBar, ActiveBar::ColourValue);
    EXPECT_EQ(model->State().panelView, 0);
    // The hue read back (of 229, 26, 0) at the current value 1.0.
    EXPECT_EQ(model->State().colour.red, 255);
    // The hue of (229, 26, 0) is 60 x 26 / 229 = 6.81 degrees. At full saturation and value, green
    // is 6.81 / 60 x 255 = 28.95, truncated to 28.
    EXPECT_EQ(model->State().colour.green, 28);
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"\nOnBnClickedBtnTuningbarLightness!!\n",
                                                     "\nOnBnClickedBtnTuningbarColorvalue!!\n"}));
}

TEST_F(WindowCommands, SurfaceDragsTheWindowButNotOverThePicker) {
    links.gen2.setting = test::ReportedSetting{229, 26, 0, 1};
    Start({kGen2Id});
    // Attaching routes window moves and minimises to the fake desktop.
    window->Attach(&desktop, nullptr);
    window->ButtonPressed(300, 20);  // title strip
    ASSERT_EQ(desktop.drags.size(), 1u);
    EXPECT_EQ(desktop.drags[0].x, 300);
    const Point picker = window->Picker().PickerTopLeft();
    window->ButtonPressed(picker.x + 5, picker.y + 5);
    // A press inside the picker starts a picker drag instead of moving the window. The release on
    // the next line ends that drag before the minimise click.
    EXPECT_EQ(desktop.drags.size(), 1u) << "the picker takes the press";
    window->ButtonReleased(picker.x + 5, picker.y + 5);
    Click(kMinimise);
    EXPECT_EQ(desktop.minimises, 1);
    bool closed = false;
    // The handler must be set before the click, because the close click reports through it.
    window->SetCloseHandler([&] { closed = true; });
    Click(kClose);
    EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace ovra::ui::testing
