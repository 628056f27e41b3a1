/*
 * Turns three band levels into one colour. The squared sum of the levels sets a target brightness
 * on a quarter-sine curve, and the largest band sets a target hue. Each call moves the stored
 * brightness and hue part of the way towards those targets, and HslToRgb then renders them.
 * Because MusicColourMapper carries both values from call to call, each step's colour depends on
 * every earlier step.
 */
#include "service/music/MusicColour.h"

#include <algorithm>
#include <cmath>

namespace ovra::music {

Colour HslToRgb(double h, double s, double l) {
    Colour c{l, l, l};
    // v is the largest channel and m the smallest. For example, h 0.5, s 1 and l 0.5 give v 1, m
    // 0, sextant 3 and f 0, so the result is {0, 255, 255}.
    const double v = (l <= 0.5) ? l * (1.0 + s) : l + s - l * s;
    if (v > 0.0) {
        const double m = 2.0 * l - v;
        const double sv = (v - m) / v;
        const double h6 = 6.0 * h;
        // Truncation picks the sixth of the wheel; an h of 1 or more lands past case 5 and keeps
        // the grey set at the start.
        const int sextant = static_cast<int>(h6);
        const double f = h6 - sextant;
        const double vsf = v * sv * f;
        const double mid1 = m + vsf;
        const double mid2 = v - vsf;
        switch (sextant) {
            case 0:
                c = {v, mid1, m};
                break;
            case 1:
                c = {mid2, v, m};
                break;
            case 2:
                c = {m, v, mid1};
                break;
            case 3:
                c = {m, mid2, v};
                break;
            case 4:
                c = {mid1, m, v};
                break;
            case 5:
                c = {v, m, mid2};
                break;
            default:
                break;  // out of range: stays grey
        }
    }
    return {c.red * 255.0, c.green * 255.0, c.blue * 255.0};
}

namespace {
// The brightness curve's pi is the single-precision one.
constexpr double kPi = static_cast<double>(3.14159265358979f);

// A NaN level fails the comparison and also counts as 0.
double NonNegative(float level) {
    return level >= 0.0f ? static_cast<double>(level) : 0.0;
}
}  // namespace

Colour MusicColourMapper::Next(float red, float green, float blue) {
    const double r = NonNegative(red), g = NonNegative(green), b = NonNegative(blue);

    // For example, levels 10, 10, 10 give 300 / 250 = 1.2, which is clamped to 1, so the target is
    // sin(pi/2) = 1 and a brightness of 0 becomes 0.5 in this step.
    const double energy = (r * r + g * g + b * b) / kEnergyDivisor;
    const double x = energy <= 1.0 ? energy : 1.0;
    const double target = std::sin(x * kPi / 2.0);
    brightness_ += (target - brightness_) * kBrightnessSmoothing;

    // Compared as single-precision values: green wins a tie with red, blue
    // wins any tie with the largest of the others (silence counts as blue).
    const float rf = static_cast<float>(r), gf = static_cast<float>(g), bf = static_cast<float>(b);
    double targetHue, smoothing;
    if (gf < rf) {
        if (bf < rf) {
            targetHue = kRedHue, smoothing = kRedSmoothing;
        } else {
            targetHue = kBlueHue, smoothing = kBlueSmoothing;
        }
    } else if (bf < gf) {
        targetHue = kGreenHue, smoothing = kGreenSmoothing;
    } else {
        targetHue = kBlueHue, smoothing = kBlueSmoothing;
    }
    hue_ += (targetHue - hue_) * smoothing;

    // Lightness is half the brightness, so full brightness gives l 0.5, the fully saturated
    // colour, and silence fades towards black.
    Colour c = HslToRgb(hue_, kSaturation, 0.5 * brightness_);
    c.red = std::min(c.red, kOutputLimit);
    c.green = std::min(c.green, kOutputLimit);
    c.blue = std::min(c.blue, kOutputLimit);
    return c;
}

}  // namespace ovra::music
