#pragma once
// The colour picker's state and behaviour: the hue ring's picker, the colour
// value bar and the lightness bar with their thumbs, the drags that move
// them, the two bar tabs and placing everything from a stored colour. It
// produces the current colour and the two colours the window paints with:
// the ring brush (the rectangle behind the value bar, the centre disc, the
// picker) and the logo brush (the rectangle behind the emblem).
//
// No drawing here; the window reads this state when it sets up its controls.

#include "lighting/Colour.h"
#include "ui_program/controls/Geometry.h"
#include "ui_program/core/WindowState.h"
#include "ui_program/window/PickerMath.h"

namespace ovra::ui {

enum class PickerDrag { None, Hue, Value, Lightness };

// What the window's state says about whether a drag may start.
struct DragPermission {
    bool switchOn = true;
    bool colourCycleChosen = false;
    bool specialEffectsChecked = false;
    bool singleColourHeadset = false;  // a Gen2Entry headset is selected
    ActiveBar activeBar = ActiveBar::ColourValue;
};

class ColourPicker {
public:
    static constexpr Argb kPureRed{0xFFFF0000u};

    // --- mouse (window client coordinates) ---
    // Starts the drag the press hits, if any is allowed; returns it.
    PickerDrag Press(Point p, const DragPermission& permission);
    // Continues the active drag; true when the colour changed.
    bool Move(Point p);
    // Any release ends every drag.
    void Release() { drag_ = PickerDrag::None; }
    PickerDrag ActiveDrag() const { return drag_; }

    // --- the two tabs; false when the tab was already the active one ---
    bool SelectColourValueBar(ActiveBar current);
    bool SelectLightnessBar(ActiveBar current);

    // Places hue, thumbs, tab and brushes from `colour`. Returns the bar that
    // becomes active; a grey other than black also quantises the current
    // colour to the lightness thumb.
    ActiveBar PlaceFromColour(const Colour& colour);

    // --- state ---
    const Colour& CurrentColour() const { return colour_; }
    double Hue() const { return hue_; }
    double Value() const { return value_; }
    double Lightness() const { return lightness_; }
    Point PickerTopLeft() const { return pickerTopLeft_; }
    int ValueThumbY() const { return valueThumbY_; }
    int LightnessThumbY() const { return lightnessThumbY_; }
    Argb RingBrush() const { return ringBrush_; }
    Argb LogoBrush() const { return logoBrush_; }

    // The picker to the point of the current hue (after a read-back).
    void PlacePickerAtHue();
    // The thumb of the colour's bar to the colour's level (the lightness
    // thumb for a grey, else the value thumb); tabs and brushes stay.
    void PlaceThumbFromColour(const Colour& colour);
    // Takes a colour from the outside (the model) without placing anything.
    void SetColour(const Colour& colour) { colour_ = colour; }

private:
    void HueStep(Point p);
    void ValueStep(int y);
    void LightnessStep(int y);
    void SetLightnessAt(int y);
    void SetColourFromHue();  // HSV(hue, 1, value) into the colour and the five brushes

    Colour colour_{255, 0, 0};
    double hue_ = 0;
    double value_ = 1.0;
    double lightness_ = 1.0;
    Point pickerTopLeft_{631, 117};
    int valueThumbY_ = picker::kBarTop;
    int lightnessThumbY_ = picker::kBarTop;
    Argb ringBrush_{0xFFFF0000u};
    Argb logoBrush_{0xFFFF0000u};
    PickerDrag drag_ = PickerDrag::None;
};

Argb OpaqueArgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

}  // namespace ovra::ui
