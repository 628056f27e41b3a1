#pragma once
// The base of every image-drawn control. A control never paints itself: it
// keeps its pictures and state and draws into the window's composition when
// asked. When its look changes because of the mouse it tells its parent
// (RedrawControl, the window's redraw message), which recomposes the
// control's rectangle.
//
// Mouse states: a move asks the parent to track hover and leave (once per
// entry of the pointer); hover shows the hover picture, a press the pressed
// picture, a release and a leave the normal picture.

#include <cairo.h>

#include "ui_program/controls/Geometry.h"
#include "ui_program/controls/SkinImages.h"

namespace ovra::ui {

class ImageWnd;

// What a control needs from the window it sits on.
class ControlParent {
public:
    virtual ~ControlParent() = default;
    // The control's look changed: recompose its rectangle.
    virtual void RedrawControl(const ImageWnd& control) = 0;
    // A press and release inside a clickable control.
    virtual void ControlClicked(int controlId) = 0;
    // Asks for one hover notice (after the hover time) and a leave notice for
    // `control`; false when tracking cannot be had now.
    virtual bool TrackMouse(ImageWnd& control) = 0;
};

class ImageWnd {
public:
    ImageWnd(int controlId, Rect rect, ControlParent& parent, SkinImages& images);
    virtual ~ImageWnd() = default;
    ImageWnd(const ImageWnd&) = delete;
    ImageWnd& operator=(const ImageWnd&) = delete;

    int Id() const { return id_; }
    const Rect& WindowRect() const { return rect_; }
    void MoveTo(Point topLeft);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible) { visible_ = visible; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled) { enabled_ = enabled; }

    // Draws the control into the window's composition.
    virtual void Draw(cairo_t* cr);
    // The composition passed this control by (outside the damaged region).
    virtual void Skipped(cairo_t*) {}
    // (Re)loads the pictures from the ids now set; the normal one becomes current.
    virtual void LoadImages();
    virtual void ReleaseImages();
    // Buttons and check boxes take the mouse; pictures, shapes and labels
    // let it through to the window.
    virtual bool TakesMouse() const { return false; }

    void SetImageIds(int normal, int hover, int pressed);
    int NormalId() const { return normalId_; }
    int HoverId() const { return hoverId_; }
    int PressedId() const { return pressedId_; }
    // The picture shown now (null: none).
    const SkinImage* CurrentImage() const { return current_; }
    bool Tracking() const { return tracking_; }

    // Mouse messages, routed here by the window.
    void OnMouseMove();
    void OnMouseHover();
    void OnButtonDown();
    // `inside`: the release happened over this control.
    void OnButtonUp(bool inside);
    void OnMouseLeave();

protected:
    ControlParent& Parent() { return parent_; }
    SkinImages& Images() { return images_; }
    void ShowImage(const SkinImage* image);
    const SkinImageRef& NormalImage() const { return normal_; }

private:
    int id_;
    Rect rect_;
    ControlParent& parent_;
    SkinImages& images_;
    bool visible_ = true;
    bool enabled_ = true;
    bool tracking_ = false;
    bool pressedInside_ = false;
    int normalId_ = 0, hoverId_ = 0, pressedId_ = 0;
    SkinImageRef normal_, hover_, pressed_;
    const SkinImage* current_ = nullptr;
};

}  // namespace ovra::ui
