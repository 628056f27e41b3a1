#pragma once
// One line of the window's text: its font, alignment and layout. The layout
// is made once and reused until the text or the font changes, so drawing a
// label costs no new shaping per composition.
//
// Fonts are chosen by fontconfig from the generic sans-serif family in pixel
// sizes; text with CJK characters falls back to whatever CJK face fontconfig
// has (the program's packages bring one).

#include <pango/pangocairo.h>

#include <string>

#include "ui_program/controls/Geometry.h"

namespace ovra::ui {

enum class TextAlign { Near = 0, Centre = 1, Far = 2 };

struct FontChoice {
    double pixelSize = 12;
    bool bold = false;
    bool operator==(const FontChoice&) const = default;
};

class SkinText {
public:
    SkinText() = default;
    ~SkinText();
    SkinText(const SkinText&) = delete;
    SkinText& operator=(const SkinText&) = delete;

    void SetText(std::string text);
    const std::string& Text() const { return text_; }
    void SetFont(FontChoice font);
    void SetAlignment(TextAlign horizontal, TextAlign vertical);

    // Draws the text in `box` with `colour`. A box of zero width lays the
    // text out from the box's top-left corner without wrapping or alignment.
    void Draw(cairo_t* cr, double x, double y, double width, double height, Argb colour);

private:
    void Invalidate();

    std::string text_;
    FontChoice font_;
    TextAlign horizontal_ = TextAlign::Near;
    TextAlign vertical_ = TextAlign::Near;
    PangoLayout* layout_ = nullptr;
    double layoutWidth_ = -1;
};

}  // namespace ovra::ui
