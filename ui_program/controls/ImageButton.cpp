/*
 * A picture button with an optional selected picture and text line. The selected flag switches
 * both the picture and the text brush at draw time. The layout size, which starts as the window
 * rectangle's size, sizes the picture and the text box.
 */
#include "ui_program/controls/ImageButton.h"

namespace ovra::ui {

ImageButton::ImageButton(int controlId, Rect rect, ControlParent& parent, SkinImages& images)
    : ImageWnd(controlId, rect, parent, images), layout_{rect.width, rect.height} {}

// The first three ids go to the base picture set. The selected id is only stored, and it takes
// effect at the next LoadImages.
void ImageButton::SetButtonImageIds(int normal, int hover, int pressed, int selected) {
    SetImageIds(normal, hover, pressed);
    selectedId_ = selected;
}

void ImageButton::LoadImages() {
    ImageWnd::LoadImages();
    selectedImage_ = selectedId_ != 0 ? Images().Load(selectedId_) : nullptr;
}

void ImageButton::ReleaseImages() {
    ImageWnd::ReleaseImages();
    selectedImage_.reset();
}

void ImageButton::SetText(const ButtonText& text) {
    // The text object is made on first use and then reused, so its cached layout survives later
    // calls whose values are unchanged.
    if (!text_) text_ = std::make_unique<SkinText>();
    text_->SetText(text.text);
    text_->SetFont(text.font);
    text_->SetAlignment(text.horizontal, text.vertical);
    normalBrush_ = text.normalBrush;
    selectedBrush_ = text.selectedBrush;
    hasText_ = true;
}

void ImageButton::Draw(cairo_t* cr) {
    const Rect& r = WindowRect();
    // When selected, the selected picture is used even over hover or pressed.
    const SkinImage* image = selected_ ? selectedImage_.get() : CurrentImage();
    if (image) image->Draw(cr, r.x, r.y, layout_.width, layout_.height);
    if (hasText_ && text_)
        text_->Draw(cr, r.x, r.y, layout_.width, layout_.height, selected_ ? selectedBrush_ : normalBrush_);
}

}  // namespace ovra::ui
