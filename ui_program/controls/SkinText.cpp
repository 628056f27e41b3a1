/*
 * Keeps one line's text, font and alignment, with a Pango layout built lazily at the first draw.
 * Any real change drops the layout so the next draw rebuilds it. Later draws reuse the layout, and
 * they redo width, ellipsis and alignment only when the box width changes.
 */
#include "ui_program/controls/SkinText.h"

namespace ovra::ui {
namespace {

// The same look on every surface (screen, offscreen, scale 2): grey
// antialiasing, light hinting, and positions that do not snap per glyph.
void ApplyFontOptions(PangoContext* context) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
}

}  // namespace

SkinText::~SkinText() { Invalidate(); }

void SkinText::Invalidate() {
    if (layout_) g_object_unref(layout_);
    layout_ = nullptr;
    // The value -1 equals no width that Draw compares against, so a rebuilt layout always gets its
    // width setup.
    layoutWidth_ = -1;
}

void SkinText::SetText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    Invalidate();
}

void SkinText::SetFont(FontChoice font) {
    if (font == font_) return;
    font_ = font;
    Invalidate();
}

void SkinText::SetAlignment(TextAlign horizontal, TextAlign vertical) {
    if (horizontal == horizontal_ && vertical == vertical_) return;
    horizontal_ = horizontal;
    vertical_ = vertical;
    Invalidate();
}

void SkinText::Draw(cairo_t* cr, double x, double y, double width, double height, Argb colour) {
    // Empty text returns before any layout is created.
    if (text_.empty()) return;
    if (!layout_) {
        layout_ = pango_cairo_create_layout(cr);
        ApplyFontOptions(pango_layout_get_context(layout_));
        PangoFontDescription* description = pango_font_description_new();
        pango_font_description_set_family_static(description, "sans-serif");
        pango_font_description_set_weight(description, font_.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_absolute_size(description, font_.pixelSize * PANGO_SCALE);
        pango_layout_set_font_description(layout_, description);
        pango_font_description_free(description);
        pango_layout_set_text(layout_, text_.c_str(), -1);
        pango_layout_set_single_paragraph_mode(layout_, TRUE);
    } else {
        // Brings the reused layout in line with the current cairo context's target and
        // transformation.
        pango_cairo_update_layout(cr, layout_);
    }
    const bool boxed = width > 0;
    // Unboxed layouts store 0, so switching box width, or between boxed and unboxed, redoes this
    // setup. Width is given in Pango units; for example, 80 pixels becomes 80 * PANGO_SCALE.
    if (layoutWidth_ != (boxed ? width : 0)) {
        layoutWidth_ = boxed ? width : 0;
        pango_layout_set_width(layout_, boxed ? static_cast<int>(width * PANGO_SCALE) : -1);
        pango_layout_set_ellipsize(layout_, boxed ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
        // Without a box there is no width to align in, so the text is always left-aligned.
        pango_layout_set_alignment(layout_, !boxed || horizontal_ == TextAlign::Near ? PANGO_ALIGN_LEFT
                                            : horizontal_ == TextAlign::Centre     ? PANGO_ALIGN_CENTER
                                                                                   : PANGO_ALIGN_RIGHT);
    }
    double top = y;
    // Vertical placement uses the logical height. A box 20 high with text 14 high gives a top of
    // y+3 for Centre and y+6 for Far.
    if (boxed && height > 0 && vertical_ != TextAlign::Near) {
        PangoRectangle logical;
        pango_layout_get_extents(layout_, nullptr, &logical);
        const double textHeight = static_cast<double>(logical.height) / PANGO_SCALE;
        top += vertical_ == TextAlign::Centre ? (height - textHeight) / 2 : height - textHeight;
    }
    cairo_set_source_rgba(cr, colour.Red(), colour.Green(), colour.Blue(), colour.Alpha());
    cairo_move_to(cr, x, top);
    pango_cairo_show_layout(cr, layout_);
}

}  // namespace ovra::ui
