#pragma once
// What the model asks of the window that shows it: redraws, the
// microphone poll timer, and placing the colour picker on a colour that was
// read back. The GTK window binds these to its drawing, a GLib timeout and its
// picker; tests record them.

#include <chrono>
#include <optional>

#include "lighting/Colour.h"
#include "ui_program/core/WindowState.h"

namespace ovra {

class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual void RequestRedraw() = 0;
    // The 500 ms microphone poll: while started, the window calls
    // LightingModel::OnMicPollTimer every period.
    virtual void StartMicPollTimer(std::chrono::milliseconds period) = 0;
    virtual void StopMicPollTimer() = 0;

    // Where the colour picker puts a colour read back from a device: the bar
    // that becomes active and the colour as the picker quantises it. Nothing
    // when there is no picker (the colour and the bar stay as they are).
    struct PickerPlacement {
        ActiveBar bar;
        Colour colour;
    };
    virtual std::optional<PickerPlacement> PlaceColourPicker(const Colour&) { return std::nullopt; }
};

}  // namespace ovra
