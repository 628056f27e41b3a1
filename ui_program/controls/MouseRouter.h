#pragma once
// Delivers the window's pointer events to the controls as the system's mouse
// messages: the control under the pointer gets moves, hover (after the hover
// time, once per entry) and leave; a pressed control holds the mouse until the
// button is released, and a release inside it is a click. Points over no
// control that takes the mouse belong to the window surface itself.

#include <functional>
#include <vector>

#include "ui_program/controls/ImageWnd.h"

namespace ovra::ui {

class MouseRouter {
public:
    // `startHoverTimer` is called when a control asks for hover tracking; the
    // owner calls HoverTimeElapsed once the hover time has passed.
    explicit MouseRouter(std::function<void()> startHoverTimer);

    // The controls in drawing order (last drawn is on top).
    void SetControls(std::vector<ImageWnd*> controls) { controls_ = std::move(controls); }

    // The topmost visible, enabled control under `p` that takes the mouse.
    ImageWnd* ControlAt(Point p) const;

    void PointerMoved(Point p);
    // True when a control took the press; false: the window surface's.
    bool ButtonPressed(Point p);
    void ButtonReleased(Point p);
    void PointerLeftWindow();
    void HoverTimeElapsed();

    // ControlParent::TrackMouse lands here.
    bool Track(ImageWnd& control);
    ImageWnd* Captured() const { return captured_; }

private:
    void LeaveTracked();

    std::function<void()> startHoverTimer_;
    std::vector<ImageWnd*> controls_;
    ImageWnd* tracked_ = nullptr;   // has hover/leave tracking
    ImageWnd* captured_ = nullptr;  // pressed, holds the mouse until release
    bool hoverPending_ = false;
    Point pointer_;
};

}  // namespace ovra::ui
