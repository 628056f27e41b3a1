#pragma once
// The colour picker's geometry and its conversions between hue/value and
// RGB, with the constants and the rounding the window has always used (the
// stored colours and the thumb positions depend on them).

#include <cstdint>

#include "lighting/Colour.h"
#include "ui_program/controls/Geometry.h"

namespace ovra::ui::picker {

inline constexpr double kPi = 3.14159265359;
inline constexpr Point kRingCentre{641, 190};
inline constexpr Point kZeroPoint{641, 127};  // hue 0, straight above the centre
inline constexpr int kOrbitRadius = 63;
inline constexpr int kPickerSize = 19;
inline constexpr int kPickerOffset = 10;  // the picker sits this far left of and above its point
inline constexpr int kBarTop = 114;       // thumb y of full value / lightness
inline constexpr int kBarSpan = 132;
inline constexpr int kValueThumbX = 710, kValueThumbMaxY = 238;
inline constexpr int kLightnessThumbX = 749, kLightnessThumbMaxY = 243;
inline constexpr Size kThumbSize{40, 11};
// The hue given to the ring's centre, where no angle exists.
inline constexpr double kCentreHue = 0.0;

struct Rgb8 {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Rgb8&) const = default;
};

struct Hsv {
    double hue = 0;         // degrees
    double saturation = 0;  // 0..1
    double value = 0;       // 0..255, the largest component
};

// Hue (0..360, 0 at the top, clockwise) of a point, from the angle at the
// ring's centre between the zero point and the point. Always finite: the
// angle's cosine is kept within [-1, 1], and the centre itself gets kCentreHue.
double HueFromPoint(Point p);

// The point on the picker's orbit for a hue; (0, 0) for a hue outside 0..360.
Point OrbitPointFromHue(double hue);
// The picker's top-left for a hue.
Point PickerTopLeftFromHue(double hue);

// Hue, saturation (0..1) and value (0..1) to bytes, each component x 255
// truncated.
Rgb8 HsvToRgb(double hue, double saturation, double value);
Hsv RgbToHsv(const Colour& colour);

// Value (or lightness) of a thumb at y: 1 at the bar's top.
double LevelFromThumbY(int y);
// The thumb's y for a 0..255 level (the colour's value, or a grey's red).
int ThumbYFromLevel(double level255);

bool IsGrey(const Colour& colour);

}  // namespace ovra::ui::picker
