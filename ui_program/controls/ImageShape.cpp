#include "ui_program/controls/ImageShape.h"

#include <cmath>

namespace ovra::ui {
namespace {

constexpr double kPi = 3.14159265358979323846;

void SetColour(cairo_t* cr, Argb colour) {
    cairo_set_source_rgba(cr, colour.Red(), colour.Green(), colour.Blue(), colour.Alpha());
}

void EllipsePath(cairo_t* cr, double x, double y, double width, double height) {
    cairo_save(cr);
    cairo_translate(cr, x + width / 2, y + height / 2);
    cairo_scale(cr, width / 2, height / 2);
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(cr);
}

}  // namespace

ImageShape::ImageShape(int controlId, Rect rect, ShapeKind kind, ControlParent& parent, SkinImages& images)
    : ImageWnd(controlId, rect, parent, images), kind_(kind) {}

void ImageShape::ReleaseImages() {
    ImageWnd::ReleaseImages();
    fill_.reset();
    outline_.reset();
}

void ImageShape::Skipped(cairo_t* cr) {
    // Outside the damaged region, but the smoothing it would have switched on
    // still applies to what follows.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
}

void ImageShape::Draw(cairo_t* cr) {
    // Without a fill brush there is nothing to draw with.
    if (!fill_) return;
    const Rect& r = WindowRect();
    const double x = r.x, y = r.y, w = r.width, h = r.height;
    cairo_set_line_width(cr, 1);
    // A one-pixel outline of a path on whole pixels covers the pixels right of
    // and below each edge: the outline path runs through pixel centres.
    switch (kind_) {
        case ShapeKind::Rectangle:
            cairo_rectangle(cr, x, y, w, h);
            SetColour(cr, *fill_);
            cairo_fill(cr);
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
            cairo_rectangle(cr, x + 0.5, y + 0.5, w, h);
            cairo_stroke(cr);
            break;
        case ShapeKind::Ellipse:
            EllipsePath(cr, x, y, w, h);
            SetColour(cr, *fill_);
            cairo_fill(cr);
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
            if (outline_) {
                EllipsePath(cr, x + 0.5, y + 0.5, w, h);
                SetColour(cr, *outline_);
                cairo_stroke(cr);
            }
            break;
        case ShapeKind::Line:
            cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
            SetColour(cr, *fill_);
            cairo_move_to(cr, x + 0.5, y + 0.5);
            cairo_line_to(cr, x + w + 0.5, y + h + 0.5);
            cairo_stroke(cr);
            break;
    }
}

}  // namespace ovra::ui
