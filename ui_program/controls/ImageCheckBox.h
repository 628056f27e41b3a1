#pragma once
// A check box drawn from pictures. It shows its checked state only through
// the picture ids its parent gives it (checked and unchecked sets).

#include "ui_program/controls/ImageWnd.h"

namespace ovra::ui {

class ImageCheckBox : public ImageWnd {
public:
    using ImageWnd::ImageWnd;

    bool TakesMouse() const override { return true; }
    bool Checked() const { return checked_; }
    void SetChecked(bool checked) { checked_ = checked; }

private:
    bool checked_ = false;
};

}  // namespace ovra::ui
