#include "ui_program/controls/ImagePicStatic.h"

namespace ovra::ui {

// The picture is taken from the decoded store once, not decoded again at
// every composition.
void ImagePicStatic::LoadImages() { picture_ = Images().Load(pictureId_); }

void ImagePicStatic::Draw(cairo_t* cr) {
    const Rect& r = WindowRect();
    if (picture_) picture_->Draw(cr, r.x, r.y, r.width, r.height);
}

}  // namespace ovra::ui
