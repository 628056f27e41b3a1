// The picker's conversions and geometry, with their rounding edges, and its
// drags, tabs and placement from a stored colour.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui_program/window/ColourPicker.h"

namespace ovra::ui {
namespace {

using namespace picker;

// Hue runs 0 to 360 at full saturation and value is a fraction, and each channel is truncated. At
// hue 90, red is 0.5 x 255 = 127.5, stored as 127. At value 8/132, red is 15.45, stored as 15. Hue
// 360 gives the same bytes as hue 0.
TEST(PickerMath, HueValueToBytesTruncates) {
    struct Case {
        double hue, value;
        Rgb8 rgb;
    } const cases[] = {
        {0, 1, {255, 0, 0}},     {120, 1, {0, 255, 0}},  {240, 1, {0, 0, 255}},
        {360, 1, {255, 0, 0}},   {90, 1, {127, 255, 0}},  // 0.5 x 255 truncated
        {300, 1, {255, 0, 255}}, {0, 1 - 124.0 / 132, {15, 0, 0}},  // darkest the value bar reaches
        {180, 0, {0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(HsvToRgb(c.hue, 1, c.value), c.rgb) << c.hue << " " << c.value;
}

// Value comes back as the byte maximum, not as a fraction. Saturation is (max - min) / max, so
// (40, 200, 90) gives 160 / 200 = 0.8. Hue comes from the largest channel: green gives 120 + 60 x
// 50 / 160 = 138.75. For red the offset can go below zero, and it is lifted by 360. Grey and black
// give hue and saturation 0.
TEST(PickerMath, BytesToHueAndValue) {
    struct Case {
        Colour colour;
        double hue, saturation, value;
    } const cases[] = {
        {{255, 0, 0}, 0, 1, 255},
        {{40, 200, 90}, 138.75, 0.8, 200},
        {{255, 0, 128}, 360 - 60 * 128.0 / 255, 1, 255},  // negative before wrapping
        {{128, 128, 128}, 0, 0, 128},
        {{0, 0, 0}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const Hsv hsv = RgbToHsv(c.colour);
        EXPECT_NEAR(hsv.hue, c.hue, 1e-9) << c.colour.red << "," << c.colour.green << "," << c.colour.blue;
        EXPECT_NEAR(hsv.saturation, c.saturation, 1e-9);
        // Value is compared exactly because it is one of the input bytes.
        EXPECT_EQ(hsv.value, c.value);
    }
}

// The ring's centre is (641, 190) and its radius is 63. Hue 0 is straight up and increases
// clockwise on screen, so the point 63 pixels to the right reads 90. Points on the vertical line
// far outside the ring must still give 0 or 180.
TEST(PickerMath, RingAnglesAtTheCompassPointsAndEverywhereFinite) {
    struct Case {
        Point p;
        double hue;
    } const cases[] = {
        {{641, 127}, 0},   {{704, 190}, 90},  {{641, 253}, 180}, {{578, 190}, 270},
        {{641, 40}, 0},    {{641, 400}, 180},  // on the vertical, far outside: cosine at +-1
        {{641, 190}, kCentreHue},              // the centre has no angle
    };
    for (const auto& c : cases) EXPECT_NEAR(HueFromPoint(c.p), c.hue, 1e-3) << c.p.x << "," << c.p.y;
    // The grid steps 3 pixels over the ring and its surroundings. ASSERT stops at the first hue
    // that is not finite or falls outside 0..360.
    for (int y = 100; y <= 280; y += 3) {
        for (int x = 550; x <= 730; x += 3) {
            const double hue = HueFromPoint({x, y});
            ASSERT_TRUE(std::isfinite(hue) && hue >= 0 && hue <= 360) << x << "," << y << ": " << hue;
        }
    }
}

// Each coordinate of a point on the radius-63 circle is rounded toward the centre. At 45 degrees
// the exact offset is 44.55, so x = 685.55 becomes 685 and y = 145.45 becomes 146. A hue below 0,
// above 360 or NaN gives (0, 0).
TEST(PickerMath, OrbitPointsTruncateTowardTheCentre) {
    struct Case {
        double hue;
        Point p;
    } const cases[] = {
        {0, {641, 127}},   {90, {704, 190}}, {180, {641, 253}}, {270, {578, 190}}, {360, {641, 127}},
        {45, {685, 146}},  {225, {597, 234}},
        {-0.5, {0, 0}},    {360.5, {0, 0}},  {std::numeric_limits<double>::quiet_NaN(), {0, 0}},
    };
    for (const auto& c : cases) {
        const Point p = OrbitPointFromHue(c.hue);
        EXPECT_EQ(p.x, c.p.x) << c.hue;
        EXPECT_EQ(p.y, c.p.y) << c.hue;
    }
    // The picker's top-left is the orbit point moved 10 pixels left and up: 704 - 10 = 694.
    EXPECT_EQ(PickerTopLeftFromHue(90).x, 694);
}

// A thumb y maps to a level as (246 - y) / 132. Full level sits at 114, and 128 / 255 lands at
// 179.74, which becomes 179. Black maps to 246, below where either bar's drag stops.
TEST(PickerMath, ThumbPositionsAndLevels) {
    EXPECT_EQ(ThumbYFromLevel(255), 114);
    EXPECT_EQ(ThumbYFromLevel(128), 179);
    EXPECT_EQ(ThumbYFromLevel(0), 246) << "black lies below the drag range";
    EXPECT_DOUBLE_EQ(LevelFromThumbY(114), 1.0);
    EXPECT_DOUBLE_EQ(LevelFromThumbY(246), 0.0);
}

// Only the active bar is set. The other fields keep their defaults, which allow a drag until
// PressesThatStartNoDrag changes them.
DragPermission Allowed(ActiveBar bar = ActiveBar::ColourValue) {
    DragPermission permission;
    permission.activeBar = bar;
    return permission;
}

// With hue 0, the picker's top-left is (631, 117), so (640, 126) lands inside the picker.
TEST(ColourPicker, HueDragFollowsThePointerAroundAndOutsideTheRing) {
    ColourPicker picker;
    ASSERT_EQ(picker.Press({640, 126}, Allowed()), PickerDrag::Hue);
    ASSERT_TRUE(picker.Move({704, 190}));
    EXPECT_EQ(picker.RingBrush(), (Argb{0xFF7FFF00u}));
    EXPECT_EQ(picker.LogoBrush(), picker.RingBrush());
    EXPECT_EQ(picker.CurrentColour().red, 127);
    // The angle measured in single precision falls a hair short of 90, and the
    // orbit offset is truncated: one pixel left of the compass point.
    EXPECT_EQ(picker.PickerTopLeft().x, 693);
    EXPECT_EQ(picker.PickerTopLeft().y, 180);
    picker.Move({800, 190});  // outside the ring: still its angle
    EXPECT_NEAR(picker.Hue(), 90, 1e-3);
    picker.Move({641, 190});  // the centre
    EXPECT_EQ(picker.Hue(), kCentreHue);
    picker.Release();
    EXPECT_FALSE(picker.Move({578, 190}));
}

// After each refused press, Move reports no drag and red keeps its starting 255.
TEST(ColourPicker, PressesThatStartNoDrag) {
    struct Case {
        const char* why;
        Point p;
        DragPermission permission;
    } cases[] = {
        {"on the ring, away from the picker", {704, 190}, Allowed()},
        {"picker while the lightness bar is active", {640, 126}, Allowed(ActiveBar::Lightness)},
        {"lightness thumb while the value bar is active", {760, 118}, Allowed()},
        {"picker with the light off", {640, 126}, Allowed()},
        {"picker of a single-colour headset", {640, 126}, Allowed()},
    };
    // These two fields are set after the array is built, because its elements come from Allowed().
    cases[3].permission.switchOn = false;
    cases[4].permission.singleColourHeadset = true;
    for (const auto& c : cases) {
        ColourPicker picker;
        EXPECT_EQ(picker.Press(c.p, c.permission), PickerDrag::None) << c.why;
        EXPECT_FALSE(picker.Move({578, 190})) << c.why;
        EXPECT_EQ(picker.CurrentColour().red, 255) << c.why;
    }
}

// The value drag stops at y 238, which is level 8/132, so red is truncated to 15.
TEST(ColourPicker, BarDragsClampToTheirRanges) {
    ColourPicker picker;
    ASSERT_EQ(picker.Press({720, 118}, Allowed()), PickerDrag::Value);
    picker.Move({720, 400});
    EXPECT_EQ(picker.ValueThumbY(), 238);
    EXPECT_EQ(picker.CurrentColour().red, 15);
    picker.Release();

    // This switches the picker to the lightness bar. The following press is allowed with Lightness
    // as the active bar.
    ASSERT_TRUE(picker.SelectLightnessBar(ActiveBar::ColourValue));
    ASSERT_EQ(picker.Press({760, 118}, Allowed(ActiveBar::Lightness)), PickerDrag::Lightness);
    picker.Move({760, 400});
    EXPECT_EQ(picker.LightnessThumbY(), 243);
    // The lightness thumb stops at 243, which is level 3/132. The grey 5.795 is truncated to 5 for
    // the brush, but the current colour keeps the fraction.
    EXPECT_EQ(picker.LogoBrush(), (Argb{0xFF050505u}));
    EXPECT_NEAR(picker.CurrentColour().red, 3.0 / 132 * 255, 1e-9);  // 5.795...
    picker.Move({760, 0});
    EXPECT_EQ(picker.LightnessThumbY(), 114);
}

// A grey with a nonzero value is placed on the lightness bar. Thumb 179 gives lightness 67/132, so
// the colour is 129.43, and the brush truncates it to 129 (0x81).
TEST(ColourPicker, PlacesItselfFromAStoredColour) {
    ColourPicker picker;
    EXPECT_EQ(picker.PlaceFromColour({128, 128, 128}), ActiveBar::Lightness);
    EXPECT_EQ(picker.LightnessThumbY(), 179);
    EXPECT_DOUBLE_EQ(picker.Lightness(), 1 - 65.0 / 132);
    EXPECT_NEAR(picker.CurrentColour().red, 129.43, 0.01);
    EXPECT_EQ(picker.LogoBrush(), (Argb{0xFF818181u}));
    EXPECT_EQ(picker.RingBrush(), ColourPicker::kPureRed);

    // Black goes to the value bar even though its saturation is 0, and its thumb sits at 246.
    EXPECT_EQ(picker.PlaceFromColour({0, 0, 0}), ActiveBar::ColourValue);
    EXPECT_EQ(picker.ValueThumbY(), 246);

    EXPECT_EQ(picker.PlaceFromColour({0, 120, 255}), ActiveBar::ColourValue);
    EXPECT_EQ(picker.ValueThumbY(), 114);
    // Both the ring brush and the value thumb show the stored colour at full value.
    EXPECT_EQ(picker.RingBrush(), (Argb{0xFF0078FFu}));
    EXPECT_DOUBLE_EQ(picker.Value(), 1.0) << "placing moves the thumb, not the value";
}

}  // namespace
}  // namespace ovra::ui
