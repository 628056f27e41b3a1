// The window's large pictures: the background, the emblem panel and the
// darkening overlays of the effect panel views.
#include <cmath>

#include "assets/artwork/Pictures.h"
#include "assets/artwork/Shapes.h"

namespace ovra::artwork {
namespace {

constexpr double kWidth = 810, kHeight = 504;
constexpr double kTitleStripHeight = 54;
constexpr double kOverlayAlpha = 0.75;

// The body gradient, painted identically by the background and the emblem
// panel so the panel's edge never shows.
void PaintBody(cairo_t* cr, double x, double y, double w, double h) {
    cairo_pattern_t* body = VerticalGradient(0, kPanelTop, kHeight, kPanelBottom);
    cairo_set_source(cr, body);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
    cairo_pattern_destroy(body);
}

void Well(cairo_t* cr, double x, double y, double w, double h) {
    RoundedRect(cr, x, y, w, h, 6);
    SetSource(cr, kRecess, 0.55);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    SetSource(cr, kHairline, 0.7);
    cairo_stroke(cr);
}

// The well behind the effect list. The emblem panel covers its left end, so
// both pictures draw it.
void EffectsWell(cairo_t* cr) { Well(cr, 384.5, 92.5, 164, 306); }

void Background(cairo_t* cr) {
    PaintBody(cr, 0, 0, kWidth, kHeight);
    // Title strip with a hairline under it.
    SetSource(cr, kTitleStrip);
    cairo_rectangle(cr, 0, 0, kWidth, kTitleStripHeight);
    cairo_fill(cr);
    SetSource(cr, kHairline);
    cairo_rectangle(cr, 0, kTitleStripHeight - 1, kWidth, 1);
    cairo_fill(cr);
    DrawTitle(cr, 22, 36, 18);

    // Wells behind the effect list and the colour picker, and the sync row.
    EffectsWell(cr);
    Well(cr, 556.5, 92.5, 244, 184);
    Well(cr, 630.5, 372.5, 170, 36);

    // The red accent along the bottom edge: full strength in the middle,
    // fading towards both corners.
    cairo_pattern_t* accent = cairo_pattern_create_linear(0, 0, kWidth, 0);
    cairo_pattern_add_color_stop_rgba(accent, 0, kAccent.r, kAccent.g, kAccent.b, 0.15);
    cairo_pattern_add_color_stop_rgba(accent, 0.5, kAccent.r, kAccent.g, kAccent.b, 1);
    cairo_pattern_add_color_stop_rgba(accent, 1, kAccent.r, kAccent.g, kAccent.b, 0.15);
    cairo_set_source(cr, accent);
    cairo_rectangle(cr, 0, kHeight - 3, kWidth, 3);
    cairo_fill(cr);
    cairo_pattern_destroy(accent);
    // A slanted red block at the lower right, where Apply sits.
    SetSource(cr, kAccentDeep, 0.35);
    SlantedRect(cr, 640, 476, 170, 25, 12);
    cairo_fill(cr);
}

constexpr double kEmblemX = 195, kEmblemY = 215, kEmblemRadius = 112;

// 155: the emblem panel. Opaque body colour with the emblem cut out, so the
// current colour painted behind it shows through; a faint glow around the
// emblem lets a little of that colour into the panel.
void Logo(cairo_t* cr) {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // Two rows more than the colour rectangle: its one-pixel outline too
    // stays behind the panel.
    PaintBody(cr, 0, 70, 414, 400);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    EffectsWell(cr);
    // The well that frames the emblem, the model name and the device buttons.
    RoundedRect(cr, 14.5, 76.5, 360, 386, 8);
    SetSource(cr, kRecess);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    SetSource(cr, kHairline);
    cairo_stroke(cr);
    // Glow: the well becomes slightly see-through near the emblem.
    cairo_save(cr);
    RoundedRect(cr, 15, 77, 359, 385, 8);
    cairo_clip(cr);
    cairo_pattern_t* glow = cairo_pattern_create_radial(kEmblemX, kEmblemY, kEmblemRadius * 0.6,
                                                        kEmblemX, kEmblemY, kEmblemRadius * 1.7);
    cairo_pattern_add_color_stop_rgba(glow, 0, kRecess.r, kRecess.g, kRecess.b, 0.80);
    cairo_pattern_add_color_stop_rgba(glow, 1, kRecess.r, kRecess.g, kRecess.b, 1.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source(cr, glow);
    cairo_paint(cr);
    cairo_pattern_destroy(glow);
    cairo_restore(cr);
    // The cut-out itself.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    EmblemPath(cr, kEmblemX, kEmblemY, kEmblemRadius);
    cairo_fill(cr);
}

void Darken(cairo_t* cr, double alpha) { cairo_set_source_rgba(cr, 0, 0, 0, alpha); }

// 176: the light is off: everything below the title strip.
void OverlayOff(cairo_t* cr) {
    Darken(cr, kOverlayAlpha);
    cairo_rectangle(cr, 0, kTitleStripHeight, kWidth, kHeight - kTitleStripHeight);
    cairo_fill(cr);
}

// The wells the overlays darken, so a darkened part keeps its shape.
void EmblemWellPath(cairo_t* cr) { RoundedRect(cr, 14, 76, 361, 387, 8); }
void PickerWellPath(cairo_t* cr) { RoundedRect(cr, 556, 92, 245, 185, 6); }

// 177: lightness mode: the hue circle and the colour value bar, up to the
// lightness bar.
void OverlayLightness(cairo_t* cr) {
    Darken(cr, kOverlayAlpha);
    cairo_save(cr);
    cairo_rectangle(cr, 552, 88, 197, 192);
    cairo_clip(cr);
    PickerWellPath(cr);
    cairo_fill(cr);
    cairo_restore(cr);
}

// 178: an effect without a colour: the emblem well and the whole picker.
void OverlayNoColour(cairo_t* cr) {
    Darken(cr, kOverlayAlpha);
    EmblemWellPath(cr);
    PickerWellPath(cr);
    cairo_fill(cr);
}

// 191: the single-colour headset: everything below the title strip except
// the switch, the Static and Breathing rows, the colour value bar and Apply.
void OverlayEntryHeadset(cairo_t* cr) {
    Darken(cr, kOverlayAlpha);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, 0, kTitleStripHeight, kWidth, kHeight - kTitleStripHeight);
    cairo_rectangle(cr, 383, 58, 106, 27);    // switch
    cairo_rectangle(cr, 394, 129, 152, 26);   // Static row
    cairo_rectangle(cr, 394, 163, 152, 26);   // Breathing row
    cairo_rectangle(cr, 713, 107, 37, 149);   // colour value bar and its thumb
    cairo_rectangle(cr, 685, 428, 116, 30);   // Apply
    cairo_fill(cr);
}

// 190: the sync box while sync is unavailable.
void SyncDimmer(cairo_t* cr) {
    Darken(cr, 0.5);
    cairo_paint(cr);
}

}  // namespace

void DrawAppIcon(cairo_t* cr, double size) {
    const double s = size / 256.0;
    cairo_save(cr);
    cairo_scale(cr, s, s);
    RoundedRect(cr, 8, 8, 240, 240, 44);
    cairo_pattern_t* body = VerticalGradient(8, kPanelTop, 248, kPanelBottom);
    cairo_set_source(cr, body);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(body);
    cairo_set_line_width(cr, 3);
    SetSource(cr, kHairline);
    cairo_stroke(cr);
    cairo_pattern_t* light = cairo_pattern_create_linear(60, 40, 196, 216);
    cairo_pattern_add_color_stop_rgba(light, 0, kAccentSoft.r, kAccentSoft.g, kAccentSoft.b, 1);
    cairo_pattern_add_color_stop_rgba(light, 1, kAccent.r, kAccent.g, kAccent.b, 1);
    cairo_set_source(cr, light);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    EmblemPath(cr, 128, 124, 88);
    cairo_fill(cr);
    cairo_pattern_destroy(light);
    SetSource(cr, kAccent);
    cairo_rectangle(cr, 64, 226, 128, 6);
    cairo_fill(cr);
    cairo_restore(cr);
}

void AddWindowPictures(std::vector<Picture>& pictures) {
    pictures.push_back({143, 810, 504, Background});
    pictures.push_back({155, 414, 504, Logo});
    pictures.push_back({176, 810, 504, OverlayOff});
    pictures.push_back({177, 810, 504, OverlayLightness});
    pictures.push_back({178, 810, 504, OverlayNoColour});
    pictures.push_back({190, 175, 30, SyncDimmer});
    pictures.push_back({191, 810, 504, OverlayEntryHeadset});
}

}  // namespace ovra::artwork
