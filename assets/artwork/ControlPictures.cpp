// Pictures of the clickable controls: window buttons, the Apply plate, check
// boxes, effect radios, the OFF / ON switch and the two device buttons.
#include <cmath>

#include "assets/artwork/Pictures.h"
#include "assets/artwork/Shapes.h"
#include "assets/artwork/Strokes.h"

namespace ovra::artwork {
namespace {

constexpr double kPi = 3.14159265358979323846;

// --- close (144-147) and minimise (148-151), 22 x 22 ---
enum class WindowButtonStyle { Plain, OnDarkSquare, Variant, WhiteOnSquare };

// Draws a rounded square only for OnDarkSquare and WhiteOnSquare, then leaves the glyph's colour,
// width and round caps set, so the caller must build and stroke its glyph straight after.
void WindowButtonPlate(cairo_t* cr, WindowButtonStyle style) {
    if (style == WindowButtonStyle::OnDarkSquare) {
        RoundedRect(cr, 1, 1, 20, 20, 4);
        SetSource(cr, {0.17, 0.17, 0.20});
        cairo_fill(cr);
    } else if (style == WindowButtonStyle::WhiteOnSquare) {
        RoundedRect(cr, 1, 1, 20, 20, 4);
        SetSource(cr, kAccent);
        cairo_fill(cr);
    }
    // WhiteOnSquare's square is itself accent, so its glyph turns white; Variant strokes thinner.
    SetSource(cr, style == WindowButtonStyle::WhiteOnSquare ? kWhite : kAccent);
    cairo_set_line_width(cr, style == WindowButtonStyle::Variant ? 1.6 : 2.2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
}

// The style is a template argument so each instantiation is a function taking only the context,
// the shape Picture's draw pointer holds.
template <WindowButtonStyle S>
void CloseButton(cairo_t* cr) {
    WindowButtonPlate(cr, S);
    // The diagonals cross at (11, 11), the middle of the 22 x 22 picture.
    cairo_move_to(cr, 7, 7);
    cairo_line_to(cr, 15, 15);
    cairo_move_to(cr, 15, 7);
    cairo_line_to(cr, 7, 15);
    cairo_stroke(cr);
}

template <WindowButtonStyle S>
void MinimiseButton(cairo_t* cr) {
    WindowButtonPlate(cr, S);
    cairo_move_to(cr, 6.5, 11.5);
    cairo_line_to(cr, 15.5, 11.5);
    cairo_stroke(cr);
}

// --- Apply plates (152-154), 112 x 26 ---
void ApplyPlate(cairo_t* cr, const Rgba& fill, const Rgba& edge) {
    // Offset 0.5 and size 111 x 25 keep the 1-pixel edge on whole pixels inside 112 x 26; slant 9
    // starts the top edge at 9.5 and ends the bottom edge at 102.5.
    SlantedRect(cr, 0.5, 0.5, 111, 25, 9);
    SetSource(cr, fill);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    SetSource(cr, edge);
    cairo_stroke(cr);
}
// Hover, normal and pressed share one shape and differ only in fill and edge colour.
void ApplyHover(cairo_t* cr) { ApplyPlate(cr, kAccentDeep, kAccent); }
void ApplyNormal(cairo_t* cr) { ApplyPlate(cr, {1, 1, 1, 0.10}, {1, 1, 1, 0.28}); }
void ApplyPressed(cairo_t* cr) { ApplyPlate(cr, kAccent, {1, 0.6, 0.6, 1}); }

// --- check boxes (161-164), 20 x 20 ---
void CheckBox(cairo_t* cr, bool checked, bool hover) {
    // A 15-pixel box at 2.5 is centred on (10, 10) and keeps the unchecked outline on whole
    // pixels.
    RoundedRect(cr, 2.5, 2.5, 15, 15, 3);
    if (checked) {
        SetSource(cr, hover ? Rgba{0.95, 0.25, 0.30} : kAccent);
        cairo_fill(cr);
        SetSource(cr, kWhite);
        cairo_set_line_width(cr, 2);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        // The tick runs down to its corner at (8.8, 13) and up to (14, 7); round caps and joins
        // soften its ends and corner.
        cairo_move_to(cr, 6, 10.2);
        cairo_line_to(cr, 8.8, 13);
        cairo_line_to(cr, 14, 7);
        cairo_stroke(cr);
    } else {
        SetSource(cr, kRecess);
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, 1);
        SetSource(cr, hover ? kAccent : kGlyphIdle);
        cairo_stroke(cr);
    }
}
void CheckUncheckedHover(cairo_t* cr) { CheckBox(cr, false, true); }
void CheckUnchecked(cairo_t* cr) { CheckBox(cr, false, false); }
void CheckCheckedHover(cairo_t* cr) { CheckBox(cr, true, true); }
void CheckChecked(cairo_t* cr) { CheckBox(cr, true, false); }

// --- effect radios (165-168), 22 x 22 ---
void Radio(cairo_t* cr, bool dot, bool hover) {
    // With its 1.4 stroke the radius-8 ring stays 2.3 pixels inside each edge of the picture.
    cairo_arc(cr, 11, 11, 8, 0, 2 * kPi);
    SetSource(cr, kRecess);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1.4);
    // Accent when hovered or selected; only an unselected ring at rest stays grey.
    SetSource(cr, hover || dot ? kAccent : kGlyphIdle);
    cairo_stroke(cr);
    if (dot) {
        cairo_arc(cr, 11, 11, 4.2, 0, 2 * kPi);
        // A selected ring is accent either way, so only the dot shows hover, by turning pink.
        SetSource(cr, hover ? Rgba{1, 0.55, 0.6} : kAccent);
        cairo_fill(cr);
    }
}
void RadioRingHover(cairo_t* cr) { Radio(cr, false, true); }
void RadioRing(cairo_t* cr) { Radio(cr, false, false); }
void RadioDotHover(cairo_t* cr) { Radio(cr, true, true); }
void RadioDot(cairo_t* cr) { Radio(cr, true, false); }

// --- OFF / ON switch (169-172), 102 x 23 ---
void Switch(cairo_t* cr, bool onLit, bool hover) {
    RoundedRect(cr, 0.5, 0.5, 101, 22, 4);
    SetSource(cr, kRecess);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    SetSource(cr, kHairline);
    cairo_stroke(cr);
    // The lit half.
    const double litX = onLit ? 51 : 2;
    RoundedRect(cr, litX, 2, 49, 19, 3);
    if (onLit)
        SetSource(cr, hover ? Rgba{0.95, 0.25, 0.30} : kAccent);
    else
        SetSource(cr, hover ? Rgba{0.42, 0.43, 0.47} : Rgba{0.30, 0.31, 0.34});
    cairo_fill(cr);
    const StrokeStyle letters{8, 1.5, 0.3};
    const double offWidth = StrokeTextWidth("OFF", letters);
    const double onWidth = StrokeTextWidth("ON", letters);
    SetSource(cr, onLit ? kGlyphIdle : kWhite);
    // 26.5 and 75.5 are the halves' middles (2 + 24.5, 51 + 24.5); subtracting half the measured
    // width centres each word, and cap height 8 on baseline 15.5 spans y 7.5 to 15.5.
    DrawStrokeText(cr, "OFF", 26.5 - offWidth / 2, 15.5, letters);
    SetSource(cr, onLit ? kWhite : kGlyphIdle);
    DrawStrokeText(cr, "ON", 75.5 - onWidth / 2, 15.5, letters);
}
void SwitchOffHover(cairo_t* cr) { Switch(cr, false, true); }
void SwitchOff(cairo_t* cr) { Switch(cr, false, false); }
void SwitchOnHover(cairo_t* cr) { Switch(cr, true, true); }
void SwitchOn(cairo_t* cr) { Switch(cr, true, false); }

// --- device buttons (180-185), 50 x 50 ---
void DevicePlate(cairo_t* cr, const Rgba& colour) {
    // Radius 23 around (25, 25) leaves 1.25 pixels for the 1.5 stroke; the rim is the state colour
    // at 0.6 alpha, and the full colour stays set for the glyph.
    cairo_arc(cr, 25, 25, 23, 0, 2 * kPi);
    SetSource(cr, kRecess);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1.5);
    SetSource(cr, colour, 0.6);
    cairo_stroke(cr);
    SetSource(cr, colour);
}

void Headset(cairo_t* cr, const Rgba& colour) {
    DevicePlate(cr, colour);
    // Headband.
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Angles kPi to 2 * kPi sweep the upper half in cairo's y-down space; the band's ends land at
    // (13, 26) and (37, 26), just over the cups.
    cairo_arc(cr, 25, 26, 12, kPi, 2 * kPi);
    cairo_stroke(cr);
    // Ear cups.
    RoundedRect(cr, 10.5, 24, 7, 12, 2.5);
    RoundedRect(cr, 32.5, 24, 7, 12, 2.5);
    cairo_fill(cr);
    // Boom microphone.
    cairo_set_line_width(cr, 1.8);
    cairo_move_to(cr, 14, 35);
    cairo_curve_to(cr, 15, 39, 19, 40, 23, 39.5);
    cairo_stroke(cr);
    cairo_arc(cr, 24.5, 39.5, 1.8, 0, 2 * kPi);
    cairo_fill(cr);
}

void Microphone(cairo_t* cr, const Rgba& colour) {
    DevicePlate(cr, colour);
    // Capsule.
    RoundedRect(cr, 20, 10, 10, 18, 5);
    cairo_fill(cr);
    // Cradle and stand.
    cairo_set_line_width(cr, 2.2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Angles 0 to kPi sweep the lower half; the cradle's lowest point, (25, 31), is where the
    // stand begins.
    cairo_arc(cr, 25, 22, 9, 0, kPi);
    cairo_stroke(cr);
    cairo_move_to(cr, 25, 31);
    cairo_line_to(cr, 25, 37);
    cairo_move_to(cr, 19, 38);
    cairo_line_to(cr, 31, 38);
    cairo_stroke(cr);
}

constexpr Rgba kDeviceHover = kAccentSoft;
constexpr Rgba kDeviceIdle = kGlyphIdle;
constexpr Rgba kDeviceSelected = kAccent;
void HeadsetHover(cairo_t* cr) { Headset(cr, kDeviceHover); }
void HeadsetIdle(cairo_t* cr) { Headset(cr, kDeviceIdle); }
void HeadsetSelected(cairo_t* cr) { Headset(cr, kDeviceSelected); }
void MicHover(cairo_t* cr) { Microphone(cr, kDeviceHover); }
void MicIdle(cairo_t* cr) { Microphone(cr, kDeviceIdle); }
void MicSelected(cairo_t* cr) { Microphone(cr, kDeviceSelected); }

}  // namespace

// Entries may be appended in any order, since AllPictures sorts by id; each size must match the
// fixed logical coordinates its drawing uses.
void AddControlPictures(std::vector<Picture>& pictures) {
    using S = WindowButtonStyle;
    // insert appends the whole list and leaves entries already in the vector in place.
    pictures.insert(pictures.end(), {
        {144, 22, 22, CloseButton<S::Plain>},
        {145, 22, 22, CloseButton<S::OnDarkSquare>},
        {146, 22, 22, CloseButton<S::Variant>},
        {147, 22, 22, CloseButton<S::WhiteOnSquare>},
        {148, 22, 22, MinimiseButton<S::Plain>},
        {149, 22, 22, MinimiseButton<S::OnDarkSquare>},
        {150, 22, 22, MinimiseButton<S::Variant>},
        {151, 22, 22, MinimiseButton<S::WhiteOnSquare>},
        {152, 112, 26, ApplyHover},
        {153, 112, 26, ApplyNormal},
        {154, 112, 26, ApplyPressed},
        {161, 20, 20, CheckUncheckedHover},
        {162, 20, 20, CheckUnchecked},
        {163, 20, 20, CheckCheckedHover},
        {164, 20, 20, CheckChecked},
        {165, 22, 22, RadioRingHover},
        {166, 22, 22, RadioRing},
        {167, 22, 22, RadioDotHover},
        {168, 22, 22, RadioDot},
        {169, 102, 23, SwitchOffHover},
        {170, 102, 23, SwitchOff},
        {171, 102, 23, SwitchOnHover},
        {172, 102, 23, SwitchOn},
        {180, 50, 50, HeadsetHover},
        {181, 50, 50, HeadsetIdle},
        {182, 50, 50, HeadsetSelected},
        {183, 50, 50, MicHover},
        {184, 50, 50, MicIdle},
        {185, 50, 50, MicSelected},
    });
}

}  // namespace ovra::artwork
