/*
 * Keeps the picker's state in step with the pointer. Press chooses at most one drag from the
 * permission and the hit areas, and Move runs that drag's step. Each step updates the picker or a
 * thumb, the level, the current colour and the brushes together. PlaceFromColour does the reverse,
 * from a stored colour to hue, thumbs and brushes, and returns the bar that becomes active.
 */
#include "ui_program/window/ColourPicker.h"

#include <algorithm>

namespace ovra::ui {

using namespace picker;

Argb OpaqueArgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    // Alpha is always 0xFF; for example (255, 128, 0) gives 0xFFFF8000.
    return {0xFF000000u | (unsigned{red} << 16) | (unsigned{green} << 8) | unsigned{blue}};
}

namespace {

std::uint8_t TruncatedByte(double component) {
    // Truncates, then clamps rather than rounding: 254.9 gives 254, -3.0 gives 0 and 300.0 gives
    // 255.
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(component), 0, 255));
}

bool Within(int v, int low, int high) { return v >= low && v <= high; }

}  // namespace

PickerDrag ColourPicker::Press(Point p, const DragPermission& permission) {
    drag_ = PickerDrag::None;
    if (!permission.switchOn || permission.colourCycleChosen) return drag_;
    const bool onPicker = Within(p.x, pickerTopLeft_.x, pickerTopLeft_.x + kPickerSize) &&
                          Within(p.y, pickerTopLeft_.y, pickerTopLeft_.y + kPickerSize);
    // Only the first matching branch starts a drag, with the hue picker tried before the value and
    // lightness thumbs.
    if (onPicker && permission.activeBar != ActiveBar::Lightness && !permission.specialEffectsChecked &&
        !permission.singleColourHeadset) {
        drag_ = PickerDrag::Hue;
    } else if (Within(p.x, kValueThumbX, kValueThumbX + kThumbSize.width) &&
               Within(p.y, valueThumbY_, valueThumbY_ + kThumbSize.height) &&
               permission.activeBar == ActiveBar::ColourValue) {
        drag_ = PickerDrag::Value;
    } else if (Within(p.x, kLightnessThumbX, kLightnessThumbX + kThumbSize.width) &&
               Within(p.y, lightnessThumbY_, lightnessThumbY_ + kThumbSize.height) &&
               permission.activeBar == ActiveBar::Lightness) {
        drag_ = PickerDrag::Lightness;
    }
    return drag_;
}

bool ColourPicker::Move(Point p) {
    switch (drag_) {
        case PickerDrag::Hue: HueStep(p); return true;
        case PickerDrag::Value: ValueStep(p.y); return true;
        case PickerDrag::Lightness: LightnessStep(p.y); return true;
        case PickerDrag::None: return false;
    }
    return false;
}

void ColourPicker::SetColourFromHue() {
    const Rgb8 rgb = HsvToRgb(hue_, 1.0, value_);
    // Saturation is fixed at 1, so the ring brush shows the fully saturated hue darkened by
    // value_, and the logo brush takes the same colour.
    ringBrush_ = logoBrush_ = OpaqueArgb(rgb.red, rgb.green, rgb.blue);
    colour_ = {static_cast<double>(rgb.red), static_cast<double>(rgb.green), static_cast<double>(rgb.blue)};
}

void ColourPicker::HueStep(Point p) {
    hue_ = HueFromPoint(p);
    SetColourFromHue();
    PlacePickerAtHue();
}

void ColourPicker::ValueStep(int y) {
    valueThumbY_ = std::clamp(y, kBarTop, kValueThumbMaxY);
    value_ = LevelFromThumbY(valueThumbY_);
    SetColourFromHue();
}

void ColourPicker::LightnessStep(int y) { SetLightnessAt(std::clamp(y, kBarTop, kLightnessThumbMaxY)); }

void ColourPicker::SetLightnessAt(int y) {
    lightnessThumbY_ = y;
    lightness_ = LevelFromThumbY(lightnessThumbY_);
    // The current colour keeps the unrounded level while the brush gets the truncated byte; a
    // lightness of 0.5 gives 127.5 in the colour and 127 in the brush.
    const double level = lightness_ * 255;
    const std::uint8_t grey = TruncatedByte(level);
    logoBrush_ = OpaqueArgb(grey, grey, grey);
    colour_ = {level, level, level};
}

void ColourPicker::PlacePickerAtHue() { pickerTopLeft_ = PickerTopLeftFromHue(hue_); }

void ColourPicker::PlaceThumbFromColour(const Colour& colour) {
    if (IsGrey(colour))
        lightnessThumbY_ = ThumbYFromLevel(colour.red);
    else
        valueThumbY_ = ThumbYFromLevel(RgbToHsv(colour).value);
}

bool ColourPicker::SelectColourValueBar(ActiveBar current) {
    if (current == ActiveBar::ColourValue) return false;
    // Recomputes the colour from the kept hue and value, so the grey that the lightness bar had
    // set is dropped.
    SetColourFromHue();
    return true;
}

bool ColourPicker::SelectLightnessBar(ActiveBar current) {
    if (current == ActiveBar::Lightness) return false;
    const double level = lightness_ * 255;
    const std::uint8_t grey = TruncatedByte(level);
    logoBrush_ = OpaqueArgb(grey, grey, grey);
    colour_ = {level, level, level};
    return true;
}

ActiveBar ColourPicker::PlaceFromColour(const Colour& colour) {
    colour_ = colour;
    const Hsv hsv = RgbToHsv(colour);
    hue_ = hsv.hue;
    PlacePickerAtHue();
    // Black is not treated as grey here, so it goes to the value bar with its hue and value.
    if (IsGrey(colour) && colour.red > 0) {
        ringBrush_ = kPureRed;
        // Unclamped: the darkest greys put the thumb below the drag range.
        SetLightnessAt(ThumbYFromLevel(colour.red));
        return ActiveBar::Lightness;
    }
    // For a non-grey colour or black, both brushes take the colour itself, truncated to bytes,
    // instead of recomputing it from the hue.
    ringBrush_ = logoBrush_ = OpaqueArgb(TruncatedByte(colour.red), TruncatedByte(colour.green),
                                         TruncatedByte(colour.blue));
    valueThumbY_ = ThumbYFromLevel(hsv.value);
    return ActiveBar::ColourValue;
}

}  // namespace ovra::ui
