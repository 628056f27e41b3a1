/*
 * Routes window pointer events to the topmost control under the pointer that takes the mouse. A
 * pressed control stays the target until release. One tracked control has hover and leave
 * tracking, armed through Track from its OnMouseMove. HoverTimeElapsed delivers the single pending
 * hover only while the pointer still rests there.
 */
#include "ui_program/controls/MouseRouter.h"

namespace ovra::ui {

MouseRouter::MouseRouter(std::function<void()> startHoverTimer) : startHoverTimer_(std::move(startHoverTimer)) {}

ImageWnd* MouseRouter::ControlAt(Point p) const {
    // Walks in reverse order so that the last drawn, topmost control wins.
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
        ImageWnd* control = *it;
        if (control->TakesMouse() && control->Visible() && control->Enabled() && control->WindowRect().Contains(p))
            return control;
    }
    return nullptr;
}

bool MouseRouter::Track(ImageWnd& control) {
    tracked_ = &control;
    hoverPending_ = true;
    if (startHoverTimer_) startHoverTimer_();
    return true;
}

void MouseRouter::LeaveTracked() {
    ImageWnd* left = tracked_;
    // State is cleared before OnMouseLeave, so the control can ask for tracking again at its next
    // move.
    tracked_ = nullptr;
    hoverPending_ = false;
    if (left) left->OnMouseLeave();
}

void MouseRouter::PointerMoved(Point p) {
    pointer_ = p;
    ImageWnd* under = ControlAt(p);
    // The old control gets its leave before the move goes out, so the new control can take over
    // tracking.
    if (tracked_ && tracked_ != under) LeaveTracked();
    ImageWnd* target = captured_ ? captured_ : under;
    if (target) target->OnMouseMove();
}

bool MouseRouter::ButtonPressed(Point p) {
    pointer_ = p;
    ImageWnd* under = ControlAt(p);
    if (!under) return false;
    captured_ = under;
    under->OnButtonDown();
    return true;
}

void MouseRouter::ButtonReleased(Point p) {
    pointer_ = p;
    if (ImageWnd* pressed = captured_) {
        captured_ = nullptr;
        pressed->OnButtonUp(pressed->WindowRect().Contains(p));
    } else if (ImageWnd* under = ControlAt(p)) {
        under->OnButtonUp(true);  // pressed elsewhere: no click
    }
}

void MouseRouter::PointerLeftWindow() {
    // While a control holds the mouse no leave is sent here; the next move off it delivers one.
    if (!captured_) LeaveTracked();
}

void MouseRouter::HoverTimeElapsed() {
    if (!hoverPending_ || !tracked_) return;
    hoverPending_ = false;
    // A hover is reported only while the pointer still rests on the control.
    if (tracked_ == ControlAt(pointer_) || tracked_ == captured_) tracked_->OnMouseHover();
}

}  // namespace ovra::ui
