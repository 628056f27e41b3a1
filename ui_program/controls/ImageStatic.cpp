/*
 * Draws one text label through a cached SkinText, first cutting any assigned text to a character
 * limit. Nothing is drawn until SetFont supplies a font and brush, and ReleaseImages withdraws
 * that again.
 */
#include "ui_program/controls/ImageStatic.h"

namespace ovra::ui {

std::string TruncateUtf8(const std::string& text, std::size_t characters) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        // Only lead bytes count as characters. Reaching the lead byte after the limit cuts just
        // before it; for example, "héllo" with a limit of 2 keeps the three bytes of "hé".
        if (!continuation && count++ == characters) return text.substr(0, i);
    }
    return text;
}

ImageStatic::ImageStatic(int controlId, Rect rect, ControlParent& parent, SkinImages& images)
    : ImageWnd(controlId, rect, parent, images), layout_{rect.width, rect.height} {
    // Set directly, so this initial text bypasses truncation.
    text_.SetText("Static");
}

void ImageStatic::SetText(const std::string& text) { text_.SetText(TruncateUtf8(text, kMaxCharacters)); }

void ImageStatic::SetFont(FontChoice font, Argb brush, TextAlign horizontal, TextAlign vertical) {
    text_.SetFont(font);
    text_.SetAlignment(horizontal, vertical);
    brush_ = brush;
    hasFont_ = true;
}

void ImageStatic::ReleaseImages() { hasFont_ = false; }

void ImageStatic::Draw(cairo_t* cr) {
    if (!hasFont_) return;
    const Rect& r = WindowRect();
    text_.Draw(cr, r.x, r.y, layout_.width, layout_.height, brush_);
}

}  // namespace ovra::ui
