/*
 * Converts between places on the colour picker and colour values. A point's hue comes from the law
 * of cosines on the triangle of ring centre, zero point and point. A hue maps back to an orbit
 * point and then to the picker's top-left. Thumb y and level map linearly over the bar span.
 */
#include "ui_program/window/PickerMath.h"

#include <algorithm>
#include <cmath>

namespace ovra::ui::picker {

double HueFromPoint(Point p) {
    // Distances in single precision, as the picker has always measured them.
    auto distance = [](Point a, Point b) {
        const float dx = static_cast<float>(a.x - b.x), dy = static_cast<float>(a.y - b.y);
        return std::sqrt(dx * dx + dy * dy);
    };
    const float m = distance(kRingCentre, kZeroPoint);
    const float a = distance(kRingCentre, p);
    const float t = distance(kZeroPoint, p);
    // This return keeps the division below from dividing by zero; m is fixed at 63.
    if (a == 0.0f) return kCentreHue;
    // Rounding can push the cosine just past +-1 (points on the vertical
    // through the centre), where acos has no value.
    const float cosine = std::clamp((a * a + m * m - t * t) / (2 * a * m), -1.0f, 1.0f);
    const double theta = std::acos(cosine) * 180.0 / kPi;
    // acos gives only 0..180, so points left of the vertical are mirrored: (704, 190) and (578,
    // 190) both give theta 90, and the second becomes 270.
    return p.x < kRingCentre.x ? 360.0 - theta : theta;
}

Point OrbitPointFromHue(double hue) {
    // The negated test also sends NaN to (0, 0).
    if (!(hue >= 0.0 && hue <= 360.0)) return {0, 0};
    const double radians = hue * kPi / 180.0;
    // The offsets are truncated, so the quarter hues land exactly on the
    // compass points of the orbit.
    const int dx = static_cast<int>(kOrbitRadius * std::sin(radians));
    const int dy = static_cast<int>(kOrbitRadius * std::cos(radians));
    return {kRingCentre.x + dx, kRingCentre.y - dy};
}

Point PickerTopLeftFromHue(double hue) {
    const Point p = OrbitPointFromHue(hue);
    // Hue 0 gives orbit point (641, 127) and top-left (631, 117), the hue picker's place in the
    // layout table.
    return {p.x - kPickerOffset, p.y - kPickerOffset};
}

Rgb8 HsvToRgb(double hue, double saturation, double value) {
    // 360 wraps to 0, so the sector stays 0..5 for valid hues. Example: hue 120, saturation 1,
    // value 1 gives sector 2, f 0, p 0, t 0, so (0, 255, 0).
    const double h = (hue == 360.0 ? 0.0 : hue) / 60.0;
    const int sector = static_cast<int>(h);
    const double f = h - sector;
    const double p = value * (1 - saturation);
    const double q = value * (1 - saturation * f);
    const double t = value * (1 - saturation * (1 - f));
    double r, g, b;
    switch (sector) {
        case 0: r = value, g = t, b = p; break;
        case 1: r = q, g = value, b = p; break;
        case 2: r = p, g = value, b = t; break;
        case 3: r = p, g = q, b = value; break;
        case 4: r = t, g = p, b = value; break;
        default: r = value, g = p, b = q; break;
    }
    auto byte = [](double component) {
        // Truncation, not rounding: 0.5 becomes 127.
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(component * 255), 0, 255));
    };
    return {byte(r), byte(g), byte(b)};
}

Hsv RgbToHsv(const Colour& c) {
    const double max = std::max({c.red, c.green, c.blue});
    const double min = std::min({c.red, c.green, c.blue});
    Hsv hsv;
    hsv.value = max;
    const double delta = max - min;
    // Greys and black keep hue and saturation at 0.
    if (delta < 0.00001 || max <= 0) return hsv;
    hsv.saturation = delta / max;
    double hue;
    if (c.red == max)
        hue = (c.green - c.blue) / delta;
    else if (c.green == max)
        hue = (c.blue - c.red) / delta + 2;
    else
        hue = (c.red - c.green) / delta + 4;
    hue *= 60;
    // Only the red-max branch goes negative: (255, 0, 128) gives about -30.1, stored as about
    // 329.9.
    if (hue < 0) hue += 360;
    hsv.hue = hue;
    return hsv;
}

// y 114 gives 1, and y 246 gives 0.
double LevelFromThumbY(int y) { return 1.0 - static_cast<double>(y - kBarTop) / kBarSpan; }

// Single precision, truncated: level 255 gives 114, and level 0 gives 246.
int ThumbYFromLevel(double level255) {
    const float level = static_cast<float>(level255);
    return static_cast<int>((1.0f - level / 255.0f) * static_cast<float>(kBarSpan) + static_cast<float>(kBarTop));
}

bool IsGrey(const Colour& c) { return c.red == c.green && c.green == c.blue; }

}  // namespace ovra::ui::picker
