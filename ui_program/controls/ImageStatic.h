#pragma once
// A line of text on the window (the effect labels, the model name). Until it
// is given anything else it shows "Static"; without a font it shows nothing.

#include <string>

#include "ui_program/controls/ImageWnd.h"
#include "ui_program/controls/SkinText.h"

namespace ovra::ui {

class ImageStatic : public ImageWnd {
public:
    // Longest text a label keeps, in characters.
    static constexpr std::size_t kMaxCharacters = 255;

    ImageStatic(int controlId, Rect rect, ControlParent& parent, SkinImages& images);

    void Draw(cairo_t* cr) override;
    void ReleaseImages() override;
    void LoadImages() override {}

    // Copies at most kMaxCharacters characters (never splitting one).
    void SetText(const std::string& text);
    const std::string& Text() const { return text_.Text(); }
    void SetFont(FontChoice font, Argb brush, TextAlign horizontal, TextAlign vertical);
    bool HasFont() const { return hasFont_; }
    // The box the text is laid out in; (0, 0) lays it out from the top-left
    // corner without a box.
    void SetLayoutSize(Size size) { layout_ = size; }

private:
    SkinText text_;
    Size layout_;
    Argb brush_;
    bool hasFont_ = false;
};

// `text` cut to at most `characters` UTF-8 characters.
std::string TruncateUtf8(const std::string& text, std::size_t characters);

}  // namespace ovra::ui
