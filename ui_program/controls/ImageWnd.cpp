/*
 * Holds a control's three state pictures and switches the current one on mouse notices. It asks
 * the parent to redraw only when the picture really changes. A click needs both the press and the
 * release inside the control.
 */
#include "ui_program/controls/ImageWnd.h"

namespace ovra::ui {

ImageWnd::ImageWnd(int controlId, Rect rect, ControlParent& parent, SkinImages& images)
    : id_(controlId), rect_(rect), parent_(parent), images_(images) {}

void ImageWnd::MoveTo(Point topLeft) {
    rect_.x = topLeft.x;
    rect_.y = topLeft.y;
}

void ImageWnd::SetImageIds(int normal, int hover, int pressed) {
    normalId_ = normal;
    hoverId_ = hover;
    pressedId_ = pressed;
}

void ImageWnd::LoadImages() {
    hover_ = Images().Load(hoverId_);
    normal_ = Images().Load(normalId_);
    pressed_ = Images().Load(pressedId_);
    // Current is set without telling the parent, so loading requests no redraw.
    current_ = normal_.get();
}

void ImageWnd::ReleaseImages() {
    normal_.reset();
    hover_.reset();
    pressed_.reset();
    current_ = nullptr;
}

void ImageWnd::Draw(cairo_t* cr) {
    if (current_) current_->Draw(cr, rect_.x, rect_.y, rect_.width, rect_.height);
}

void ImageWnd::ShowImage(const SkinImage* image) {
    // A repeated notice with the same picture causes no redraw.
    if (image == current_) return;
    current_ = image;
    parent_.RedrawControl(*this);
}

void ImageWnd::OnMouseMove() {
    // Hover is asked for once per entry of the pointer; a refused request is
    // asked again at the next move.
    if (!tracking_) tracking_ = parent_.TrackMouse(*this);
}

void ImageWnd::OnMouseHover() { ShowImage(hover_.get()); }

void ImageWnd::OnButtonDown() {
    pressedInside_ = true;
    ShowImage(pressed_.get());
}

void ImageWnd::OnButtonUp(bool inside) {
    const bool click = pressedInside_ && inside;
    pressedInside_ = false;
    ShowImage(normal_.get());
    // The click is reported last, after the press flag is cleared and the normal picture is shown.
    if (click) parent_.ControlClicked(id_);
}

void ImageWnd::OnMouseLeave() {
    tracking_ = false;
    ShowImage(normal_.get());
}

}  // namespace ovra::ui
