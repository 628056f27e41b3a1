// The whole window rendered offscreen for each panel view, device selection,
// mouse state and picker position, compared with reference renders.
#include "tests/ui_program/controls/ControlFixture.h"
#include "tests/ui_program/window/PinnedFonts.h"
#include "tests/ui_program/window/ReferenceImage.h"
#include "tests/ui_program/window/WindowFixture.h"
#include "ui_program/controls/ImageStatic.h"

namespace ovra::ui::testing {
namespace {

using namespace layout;
using test::kEntryId;
using test::kGen2Id;
using test::kMicId;
using test::kTv520Id;

const auto* const kFonts = ::testing::AddGlobalTestEnvironment(new PinnedFonts);

class Composition : public WindowFixture {
protected:
    void ExpectReference(const std::string& name, int scale = 1) {
        cairo_surface_t* surface = Render(scale);
        EXPECT_TRUE(MatchesReference(surface, name));
        cairo_surface_destroy(surface);
    }
    void StoreHeadset(LightingEffect effect, Colour colour, int lightSwitch = 1) {
        store.StoreChoice(kHeadsetTarget, {effect, colour, lightSwitch});
    }
};

TEST_F(Composition, NoDevice) {
    Start({});
    const WindowState& state = model->State();
    EXPECT_FALSE(state.headsetButtonEnabled);
    EXPECT_FALSE(state.micButtonEnabled);
    EXPECT_EQ(window->Controls().Label(kModelName).Text(), "");
    ExpectReference("no-device");
}

// A HID headset showing breathing in the product red, and the microphone:
// the headset is selected, sync is available.
TEST_F(Composition, HeadsetAndMicrophone) {
    links.gen2.setting = test::ReportedSetting{229, 26, 0, 2};
    StoreHeadset(LightingEffect::Breathing, {229, 26, 0});
    links.mic.setting = test::ReportedSetting{0, 120, 255, 1};
    Start({kGen2Id, kMicId});
    EXPECT_EQ(model->State().panelView, 0);
    EXPECT_FALSE(window->Controls().Find(kSyncDimmer).Visible());
    ExpectReference("headset-breathing");

    // The microphone: its model name, its colour read back.
    Click(kMic);
    EXPECT_TRUE(window->Controls().Button(kMic).Selected());
    EXPECT_FALSE(window->Controls().Button(kHeadset).Selected());
    EXPECT_EQ(window->Controls().Label(kModelName).Text(), "KYX Vanta Ostra");
    ExpectReference("mic-static");
}

TEST_F(Composition, Tv520ShowsStrobingAndRainbow) {
    StoreHeadset(LightingEffect::Rainbow, {40, 200, 90});
    Start({kTv520Id});
    EXPECT_TRUE(window->Controls().Button(kRainbow).Checked());
    EXPECT_EQ(model->State().panelView, 2);
    ExpectReference("tv520-rainbow");
}

TEST_F(Composition, LightOff) {
    links.gen2.setting = test::ReportedSetting{229, 26, 0, 1};
    StoreHeadset(LightingEffect::Static, {229, 26, 0}, 0);
    Start({kGen2Id});
    EXPECT_EQ(model->State().panelView, 1);
    ExpectReference("light-off");
}

// A grey read back selects the lightness bar: the ring brushes turn pure red
// and the emblem shows the grey quantised to the thumb.
TEST_F(Composition, GreyColourUsesTheLightnessBar) {
    links.gen2.setting = test::ReportedSetting{128, 128, 128, 1};
    StoreHeadset(LightingEffect::Static, {128, 128, 128});
    Start({kGen2Id});
    EXPECT_EQ(model->State().panelView, 3);
    EXPECT_EQ(window->Picker().LightnessThumbY(), 179);
    EXPECT_EQ(window->Controls().Shape(kLogoColour).Fill(), (Argb{0xFF818181u}));
    EXPECT_EQ(window->Controls().Shape(kCentreDisc).Fill(), (Argb{0xFFFF0000u}));
    EXPECT_FALSE(window->Controls().Find(kValueThumb).Visible());
    ExpectReference("lightness");
}

TEST_F(Composition, SingleColourHeadset) {
    links.gen2Entry.setting = test::ReportedSetting{200, 50, 10, 1};
    Start({kEntryId});
    EXPECT_EQ(model->State().panelView, 4);
    ExpectReference("entry-headset");
}

TEST_F(Composition, MusicDarkensThePicker) {
    links.gen2.setting = test::ReportedSetting{229, 26, 0, 1};
    StoreHeadset(LightingEffect::Music, {229, 26, 0});
    Start({kGen2Id});
    EXPECT_EQ(model->State().panelView, 2);
    ExpectReference("music");
}

// The hue picker dragged to the right of the ring, then the pointer resting
// on Apply.
TEST_F(Composition, HoverAndADraggedPicker) {
    links.gen2.setting = test::ReportedSetting{229, 26, 0, 1};
    Start({kGen2Id, kMicId});
    const Point picker = window->Picker().PickerTopLeft();
    window->ButtonPressed(picker.x + 9, picker.y + 9);
    window->PointerMoved(704, 190);
    window->ButtonReleased(704, 190);
    EXPECT_NEAR(window->Picker().Hue(), 90.0, 1e-4);
    const Colour colour = model->State().colour;
    EXPECT_EQ(colour.red, 127);
    EXPECT_EQ(colour.green, 255);
    EXPECT_EQ(colour.blue, 0);

    const Point apply = Centre(kApply);
    window->PointerMoved(apply.x, apply.y);
    window->HoverTimeElapsed();
    ExpectReference("hover-drag");
}

TEST_F(Composition, PressedDeviceButtonShowsItsPressedPicture) {
    Start({kGen2Id, kMicId});
    const Point mic = Centre(kMic);
    window->PointerMoved(mic.x, mic.y);
    window->ButtonPressed(mic.x, mic.y);
    EXPECT_EQ(window->Controls().Button(kMic).CurrentImage(), images->Load(185).get());
    window->ButtonReleased(mic.x, mic.y);
    EXPECT_EQ(window->Controls().Button(kMic).CurrentImage(), images->Load(184).get());
    EXPECT_TRUE(window->Controls().Button(kMic).Selected()) << "the click selected the microphone";
}

TEST_F(Composition, HighDensityScreen) {
    links.gen2.setting = test::ReportedSetting{229, 26, 0, 2};
    links.mic.setting = test::ReportedSetting{0, 120, 255, 1};
    Start({kGen2Id, kMicId}, 2);
    ExpectReference("headset-breathing@2x", 2);
}

// A hover recomposes only the hovered control.
TEST_F(Composition, HoverDamagesOnlyTheControl) {
    Start({kGen2Id});
    window->ClearDamage();
    const Point apply = Centre(kApply);
    window->PointerMoved(apply.x, apply.y);
    window->HoverTimeElapsed();
    EXPECT_EQ(window->Damage(), FindControl(kApply)->rect);
}

}  // namespace
}  // namespace ovra::ui::testing

namespace ovra::ui::testing {
namespace {

// Chinese texts of the language files render with the CJK face, not as
// boxes: the pinned set has exactly the faces the program's packages bring.
TEST(LabelText, ChineseRendersWithTheCjkFace) {
    PictureSet none;
    SkinImages images(none.Source(), 1);
    RecordingParent parent;
    ImageStatic label(layout::kSyncLabel, {0, 0, 200, 18}, parent, images);
    label.SetText("\xE5\x90\x8C\xE6\xAD\xA5\xE5\x88\xB0\xE5\x85\xB6\xE4\xBB\x96\xE8\xA3\x9D\xE7\xBD\xAE");
    label.SetFont({layout::kLabelPixels, false}, layout::kTextBrush, TextAlign::Near, TextAlign::Centre);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 18);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
    cairo_paint(cr);
    label.Draw(cr);
    cairo_destroy(cr);
    EXPECT_TRUE(MatchesReference(surface, "cjk-label"));
    cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace ovra::ui::testing
