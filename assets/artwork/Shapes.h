#pragma once
// Small drawing helpers the pictures share.

#include <cairo.h>

#include "assets/artwork/Palette.h"

namespace ovra::artwork {

void SetSource(cairo_t* cr, const Rgba& colour);
void SetSource(cairo_t* cr, const Rgba& colour, double alpha);

// Path of a rectangle with rounded corners.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double radius);

// Path of a rectangle whose left and right sides lean by `slant` pixels.
void SlantedRect(cairo_t* cr, double x, double y, double w, double h, double slant);

// A vertical linear gradient between two colours over [y0, y1].
cairo_pattern_t* VerticalGradient(double y0, const Rgba& top, double y1, const Rgba& bottom);

// The emblem: a ring of light broken into three arcs around a chevron, as a
// path centred on (cx, cy) with outer radius `radius`. Filled with the even-odd
// rule nothing overlaps, so it can be cut out or painted alike.
void EmblemPath(cairo_t* cr, double cx, double cy, double radius);

// The product title, stroked in our own letters, left edge at x, baseline at y.
void DrawTitle(cairo_t* cr, double x, double y, double capHeight);

}  // namespace ovra::artwork
