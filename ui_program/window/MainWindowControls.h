#pragma once
// The main window's 42 controls, built from the layout table, and how each
// one looks for a given window state: pictures, fonts, texts, brushes,
// positions, which are visible and which take the mouse.

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui_program/controls/ImageButton.h"
#include "ui_program/controls/ImageCheckBox.h"
#include "ui_program/controls/ImagePicStatic.h"
#include "ui_program/controls/ImageShape.h"
#include "ui_program/controls/ImageStatic.h"
#include "ui_program/core/WindowState.h"
#include "ui_program/window/ColourPicker.h"
#include "ui_program/window/WindowTexts.h"

namespace ovra::ui {

// What the window shows besides WindowState.
struct ShownDevices {
    bool strobingRainbow = false;  // a TV520 headset is connected and selected
};

class MainWindowControls {
public:
    MainWindowControls(ControlParent& parent, SkinImages& images, const WindowTexts& texts);

    // Fonts, texts and the pictures that never change; the four full-window
    // overlays start hidden.
    void SetUp();
    // Everything that follows the state, the picker and the devices.
    void Apply(const WindowState& state, const ColourPicker& picker, const ShownDevices& devices);

    const std::vector<ImageWnd*>& DrawList() const { return drawList_; }
    // Controls by id; every id of the layout table is there.
    ImageWnd& Find(int id) const { return byId_.at(id); }
    ImageButton& Button(int id) const { return buttons_.at(id); }
    ImageCheckBox& Check(int id) const { return checks_.at(id); }
    ImagePicStatic& Picture(int id) const { return pictures_.at(id); }
    ImageShape& Shape(int id) const { return shapes_.at(id); }
    ImageStatic& Label(int id) const { return labels_.at(id); }

private:
    void ApplyRadio(int id, bool checked, bool shown, bool enabled);
    void ApplyButtonPictures(int id, int normal, int hover, int pressed, int selected);
    void ApplyCheckPictures(int id, bool checked);
    void ApplyPicture(int id, int pictureId, bool visible);

    ControlParent& parent_;
    SkinImages& images_;
    const WindowTexts& texts_;
    std::vector<std::unique_ptr<ImageWnd>> controls_;
    std::vector<ImageWnd*> drawList_;
    template <typename T>
    using ById = std::map<int, std::reference_wrapper<T>>;
    ById<ImageWnd> byId_;
    ById<ImageButton> buttons_;
    ById<ImageCheckBox> checks_;
    ById<ImagePicStatic> pictures_;
    ById<ImageShape> shapes_;
    ById<ImageStatic> labels_;
    ActiveBar thumbsFollow_ = ActiveBar::ColourValue;  // the last bar that was active
};

}  // namespace ovra::ui
