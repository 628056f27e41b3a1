// Pictures of the colour picker: the hue ring, the colour value and lightness
// bars, their thumbs, and the two temperature scales.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "assets/artwork/Pictures.h"
#include "assets/artwork/Shapes.h"
#include "assets/artwork/Strokes.h"

namespace ovra::artwork {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A fully saturated, full-value colour for a hue in degrees (0 red, 120 green,
// 240 blue), smooth for painting.
Rgba HueColour(double hue) {
    auto channel = [hue](double offset) {
        const double k = std::fmod(offset + hue / 60.0, 6.0);
        return 1.0 - std::max(0.0, std::min({k, 4.0 - k, 1.0}));
    };
    return {channel(5), channel(3), channel(1)};
}

// 156: the hue ring, 152 x 152. Hue 0 at the top, increasing clockwise, so the
// picker's orbit of radius 63 around the centre runs through the ring's middle.
void HueRing(cairo_t* cr) {
    double scale = 1, unused = 0;
    cairo_user_to_device_distance(cr, &scale, &unused);
    const int size = static_cast<int>(std::lround(152 * scale));
    cairo_surface_t* ring = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_surface_flush(ring);
    unsigned char* data = cairo_image_surface_get_data(ring);
    const int stride = cairo_image_surface_get_stride(ring);
    constexpr double kCentre = 76, kInner = 54.5, kOuter = 71.5;
    for (int py = 0; py < size; ++py) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + py * stride);
        for (int px = 0; px < size; ++px) {
            const double x = (px + 0.5) / scale - kCentre;
            const double y = (py + 0.5) / scale - kCentre;
            const double r = std::hypot(x, y);
            // Coverage across the ring's two edges, one device pixel wide.
            const double edge = 0.5 / scale;
            const double cover = std::clamp((r - kInner) / (2 * edge) + 0.5, 0.0, 1.0) *
                                 std::clamp((kOuter - r) / (2 * edge) + 0.5, 0.0, 1.0);
            double hue = std::atan2(x, -y) * 180.0 / kPi;
            if (hue < 0) hue += 360;
            const Rgba c = HueColour(hue);
            const auto premultiplied = [cover](double v) {
                return static_cast<std::uint32_t>(std::lround(v * cover * 255));
            };
            row[px] = (premultiplied(1.0) << 24) | (premultiplied(c.r) << 16) | (premultiplied(c.g) << 8) |
                      premultiplied(c.b);
        }
    }
    cairo_surface_mark_dirty(ring);
    cairo_save(cr);
    cairo_scale(cr, 1 / scale, 1 / scale);
    cairo_set_source_surface(cr, ring, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(ring);
    // A hairline on both edges keeps the ring crisp on the dark panel.
    cairo_set_line_width(cr, 1);
    SetSource(cr, kWhite, 0.18);
    cairo_arc(cr, kCentre, kCentre, kOuter, 0, 2 * kPi);
    cairo_stroke(cr);
    cairo_arc(cr, kCentre, kCentre, kInner, 0, 2 * kPi);
    cairo_stroke(cr);
}

// The strip of a bar, in the bar picture's own coordinates. The colour value
// bar's strip lies exactly over the colour rectangle drawn behind it
// (723, 119, 15 x 125 in the window, the bar at 710, 109).
constexpr double kStripX = 13, kStripWidth = 15;

void StripFrame(cairo_t* cr, double top, double height) {
    RoundedRect(cr, kStripX - 1.5, top - 1.5, kStripWidth + 3, height + 3, 2.5);
    cairo_set_line_width(cr, 1);
    SetSource(cr, kHairline);
    cairo_stroke(cr);
}

// 157: transparent at the top to opaque black at the bottom.
void ValueBar(cairo_t* cr) {
    constexpr double top = 10, height = 125;
    cairo_pattern_t* shade = VerticalGradient(top, {0, 0, 0, 0}, top + height, {0, 0, 0, 1});
    cairo_set_source(cr, shade);
    cairo_rectangle(cr, kStripX, top, kStripWidth, height);
    cairo_fill(cr);
    cairo_pattern_destroy(shade);
    StripFrame(cr, top, height);
}

// 159 and 175: opaque white at the top to transparent at the bottom; the
// faint one marks the bar that is not selected.
void LightnessBar(cairo_t* cr, double strength) {
    constexpr double top = 5, height = 130;
    cairo_pattern_t* light = VerticalGradient(top, {1, 1, 1, strength}, top + height, {1, 1, 1, 0});
    cairo_set_source(cr, light);
    cairo_rectangle(cr, kStripX, top, kStripWidth, height);
    cairo_fill(cr);
    cairo_pattern_destroy(light);
    StripFrame(cr, top, height);
}
void LightnessSelected(cairo_t* cr) { LightnessBar(cr, 1.0); }
void LightnessFaint(cairo_t* cr) { LightnessBar(cr, 0.3); }

// 158 and 160, 40 x 11: two small white arrows pointing at the strip, their
// tips on the thumb's middle row.
void Thumb(cairo_t* cr) {
    SetSource(cr, kWhite);
    cairo_move_to(cr, 4, 1.5);
    cairo_line_to(cr, 11, 5.5);
    cairo_line_to(cr, 4, 9.5);
    cairo_close_path(cr);
    cairo_move_to(cr, 36, 1.5);
    cairo_line_to(cr, 29, 5.5);
    cairo_line_to(cr, 36, 9.5);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// 173 and 174: temperature scales, cool to hot, with a unit letter.
void TemperatureScale(cairo_t* cr, double width, const char* unit) {
    const double barWidth = width - 22;
    cairo_pattern_t* heat = cairo_pattern_create_linear(2, 0, 2 + barWidth, 0);
    cairo_pattern_add_color_stop_rgb(heat, 0, 0.2, 0.5, 1.0);
    cairo_pattern_add_color_stop_rgb(heat, 0.5, 1.0, 0.85, 0.2);
    cairo_pattern_add_color_stop_rgb(heat, 1, kAccent.r, kAccent.g, kAccent.b);
    RoundedRect(cr, 2, 11, barWidth, 8, 4);
    cairo_set_source(cr, heat);
    cairo_fill(cr);
    cairo_pattern_destroy(heat);
    SetSource(cr, kTextGrey);
    for (int tick = 0; tick <= 4; ++tick) {
        cairo_rectangle(cr, std::round(4 + tick * (barWidth - 5) / 4), 22, 1, 4);
    }
    cairo_fill(cr);
    DrawStrokeText(cr, unit, width - 13, 20, StrokeStyle{9, 1.4, 0});
}
void ScaleCelsius(cairo_t* cr) { TemperatureScale(cr, 148, "C"); }
void ScaleFahrenheit(cairo_t* cr) { TemperatureScale(cr, 130, "F"); }

}  // namespace

void AddPickerPictures(std::vector<Picture>& pictures) {
    pictures.insert(pictures.end(), {
        {156, 152, 152, HueRing},
        {157, 41, 145, ValueBar},
        {158, 40, 11, Thumb},
        {159, 41, 145, LightnessSelected},
        {160, 40, 11, Thumb},
        {173, 148, 30, ScaleCelsius},
        {174, 130, 30, ScaleFahrenheit},
        {175, 41, 145, LightnessFaint},
    });
}

}  // namespace ovra::artwork
