#pragma once
// A passive picture: the hue ring, the thumbs, the emblem panel, the overlays.

#include "ui_program/controls/ImageWnd.h"

namespace ovra::ui {

class ImagePicStatic : public ImageWnd {
public:
    using ImageWnd::ImageWnd;

    void SetPictureId(int id) { pictureId_ = id; }
    int PictureId() const { return pictureId_; }
    void LoadImages() override;
    void ReleaseImages() override { picture_.reset(); }
    void Draw(cairo_t* cr) override;

private:
    int pictureId_ = 0;
    SkinImageRef picture_;
};

}  // namespace ovra::ui
