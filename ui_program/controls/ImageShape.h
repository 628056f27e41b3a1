#pragma once
// A pure-colour shape whose colour the colour picker changes: a line, a
// rectangle or an ellipse, filled with one brush and outlined one pixel wide.
//
// Smoothing: the window's composition starts with smoothing off; a shape
// fills with whatever is set, then turns smoothing on for its outline and for
// everything drawn after it. The first shape of a composition (the axis-
// aligned rectangle behind the colour value bar) thus stays hard-edged, and
// the discs after it are smooth.

#include <optional>

#include "ui_program/controls/ImageWnd.h"

namespace ovra::ui {

enum class ShapeKind { Line = 0, Rectangle = 1, Ellipse = 2 };

class ImageShape : public ImageWnd {
public:
    ImageShape(int controlId, Rect rect, ShapeKind kind, ControlParent& parent, SkinImages& images);

    void Draw(cairo_t* cr) override;
    void Skipped(cairo_t* cr) override;
    void ReleaseImages() override;

    void SetFill(Argb colour) { fill_ = colour; }
    void SetOutline(Argb colour) { outline_ = colour; }
    std::optional<Argb> Fill() const { return fill_; }

private:
    ShapeKind kind_;
    std::optional<Argb> fill_;
    std::optional<Argb> outline_;
};

}  // namespace ovra::ui
