#include "assets/artwork/Shapes.h"

#include <cmath>

#include "assets/artwork/Strokes.h"

namespace ovra::artwork {
namespace {
constexpr double kPi = 3.14159265358979323846;
double Rad(double degrees) { return degrees * kPi / 180.0; }
}  // namespace

void SetSource(cairo_t* cr, const Rgba& colour) { cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a); }

void SetSource(cairo_t* cr, const Rgba& colour, double alpha) {
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, alpha);
}

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - radius, y + radius, radius, Rad(-90), Rad(0));
    cairo_arc(cr, x + w - radius, y + h - radius, radius, Rad(0), Rad(90));
    cairo_arc(cr, x + radius, y + h - radius, radius, Rad(90), Rad(180));
    cairo_arc(cr, x + radius, y + radius, radius, Rad(180), Rad(270));
    cairo_close_path(cr);
}

void SlantedRect(cairo_t* cr, double x, double y, double w, double h, double slant) {
    cairo_move_to(cr, x + slant, y);
    cairo_line_to(cr, x + w, y);
    cairo_line_to(cr, x + w - slant, y + h);
    cairo_line_to(cr, x, y + h);
    cairo_close_path(cr);
}

cairo_pattern_t* VerticalGradient(double y0, const Rgba& top, double y1, const Rgba& bottom) {
    cairo_pattern_t* pattern = cairo_pattern_create_linear(0, y0, 0, y1);
    cairo_pattern_add_color_stop_rgba(pattern, 0, top.r, top.g, top.b, top.a);
    cairo_pattern_add_color_stop_rgba(pattern, 1, bottom.r, bottom.g, bottom.b, bottom.a);
    return pattern;
}

void EmblemPath(cairo_t* cr, double cx, double cy, double radius) {
    // Three arcs of a ring, their gaps at the top and the two lower diagonals,
    // each arc ending square so the gaps read as cuts of light.
    const double inner = radius * 0.84;
    for (int arc = 0; arc < 3; ++arc) {
        const double start = Rad(-90 + 14 + arc * 120);
        const double end = Rad(-90 + 106 + arc * 120);
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, radius, start, end);
        cairo_arc_negative(cr, cx, cy, inner, end, start);
        cairo_close_path(cr);
    }
    // A chevron pointing down, like a sound wave's trough: two slanted bars
    // meeting at the bottom, with a notch cut out of their top.
    const double w = radius * 0.56;   // half width at the top
    const double h = radius * 0.78;   // height
    const double bar = radius * 0.2;  // bar thickness, measured across
    const double top = cy - h * 0.45;
    cairo_move_to(cr, cx - w, top);
    cairo_line_to(cr, cx - w + bar * 1.15, top);
    cairo_line_to(cr, cx, top + h - bar * 1.6);
    cairo_line_to(cr, cx + w - bar * 1.15, top);
    cairo_line_to(cr, cx + w, top);
    cairo_line_to(cr, cx, top + h);
    cairo_close_path(cr);
    // A small diamond above the chevron: the light source.
    const double d = radius * 0.1;
    const double dy = top - radius * 0.02 - d;
    cairo_move_to(cr, cx, dy - d);
    cairo_line_to(cr, cx + d, dy);
    cairo_line_to(cr, cx, dy + d);
    cairo_line_to(cr, cx - d, dy);
    cairo_close_path(cr);
}

void DrawTitle(cairo_t* cr, double x, double y, double capHeight) {
    const StrokeStyle big{capHeight, capHeight * 0.16, 0.42};
    const StrokeStyle small{capHeight * 0.42, capHeight * 0.07, 0.55};
    SetSource(cr, kWhite, 0.92);
    DrawStrokeText(cr, "VANTA", x, y, big);
    const double gap = capHeight * 0.55;
    const double afterBig = x + StrokeTextWidth("VANTA", big) + gap;
    // A red tick between the name and its line, as on the bottom edge.
    SetSource(cr, kAccent);
    cairo_rectangle(cr, afterBig - gap * 0.62, y - capHeight, capHeight * 0.12, capHeight);
    cairo_fill(cr);
    SetSource(cr, kTextGrey);
    DrawStrokeText(cr, "LIGHTING", afterBig, y - capHeight + small.cellHeight, small);
    DrawStrokeText(cr, "CONTROL", afterBig, y, small);
}

}  // namespace ovra::artwork
