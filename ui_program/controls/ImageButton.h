#pragma once
// A push button drawn from pictures: normal, hover and pressed, and a
// selected picture that wins over all of them while the selected flag is set
// (the chosen device, the active colour bar). It may carry a line of text
// drawn over the picture (Apply).

#include <memory>
#include <string>

#include "ui_program/controls/ImageWnd.h"
#include "ui_program/controls/SkinText.h"

namespace ovra::ui {

struct ButtonText {
    std::string text;
    FontChoice font;
    Argb normalBrush;
    Argb selectedBrush;
    TextAlign horizontal = TextAlign::Near;
    TextAlign vertical = TextAlign::Near;
};

class ImageButton : public ImageWnd {
public:
    ImageButton(int controlId, Rect rect, ControlParent& parent, SkinImages& images);

    void Draw(cairo_t* cr) override;
    void LoadImages() override;
    void ReleaseImages() override;
    bool TakesMouse() const override { return true; }

    // All four picture ids (0: none).
    void SetButtonImageIds(int normal, int hover, int pressed, int selected);
    int SelectedId() const { return selectedId_; }
    // The drawn size; the window rectangle's size unless set.
    void SetLayoutSize(Size size) { layout_ = size; }
    void SetText(const ButtonText& text);
    bool HasText() const { return hasText_; }
    bool Selected() const { return selected_; }
    void SetSelected(bool selected) { selected_ = selected; }
    // State for the parent's radio logic; not used in drawing.
    bool Checked() const { return checked_; }
    void SetChecked(bool checked) { checked_ = checked; }

private:
    int selectedId_ = 0;
    SkinImageRef selectedImage_;
    Size layout_;
    bool hasText_ = false;
    bool selected_ = false;
    bool checked_ = false;
    Argb normalBrush_, selectedBrush_;
    std::unique_ptr<SkinText> text_;
};

}  // namespace ovra::ui
