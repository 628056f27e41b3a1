#pragma once
// The letters of the product title and of the switch, drawn as strokes of our
// own design (a narrow geometric capital on a 4 x 6 grid), so the pictures do
// not depend on which fonts a machine has.

#include <cairo.h>

#include <string_view>

namespace ovra::artwork {

struct StrokeStyle {
    double cellHeight;   // height of a capital
    double weight;       // stroke width
    double tracking;     // extra space after each letter, in capital heights
};

// Width that DrawStrokeText would cover.
double StrokeTextWidth(std::string_view text, const StrokeStyle& style);

// Strokes `text` with the current source, its baseline-left corner at (x, y).
// Letters without a form (anything but A-Z and space) are left out.
void DrawStrokeText(cairo_t* cr, std::string_view text, double x, double y, const StrokeStyle& style);

}  // namespace ovra::artwork
