/*
 * Builds one control for each entry of the layout's draw list. Each control is reachable by id in
 * a per-kind map and in byId_, while drawList_ keeps layout order for drawing and controls_ owns
 * them. SetUp gives the controls their fixed pictures, texts and fonts. Apply runs after every
 * state change and copies the window state, the picker and the shown devices onto them. Its
 * helpers compare the wanted picture ids with the loaded ones and reload only on a change.
 */
#include "ui_program/window/MainWindowControls.h"

#include "ui_program/window/WindowLayout.h"

namespace ovra::ui {

using namespace layout;

namespace {

// Picture ids of the controls' looks.
struct ButtonLook {
    // Four picture ids, in the order ApplyButtonPictures takes them; 0 is used where a control has
    // no picture for that state.
    int normal, hover, pressed, selected;
};
constexpr ButtonLook kRadioChecked{168, 167, 167, 167};
constexpr ButtonLook kRadioUnchecked{166, 165, 165, 0};
constexpr ButtonLook kNoPictures{0, 0, 0, 0};
constexpr ButtonLook kCheckOn{164, 163, 163, 0};
constexpr ButtonLook kCheckOff{162, 161, 161, 0};
constexpr ButtonLook kSwitchOn{172, 171, 171, 0};
constexpr ButtonLook kSwitchOff{170, 169, 169, 0};

}  // namespace

MainWindowControls::MainWindowControls(ControlParent& parent, SkinImages& images, const WindowTexts& texts)
    : parent_(parent), images_(images), texts_(texts) {
    // Adds the control as *control to its kind's map and byId_, and as a raw pointer to the draw
    // list, then moves ownership into controls_. Moving the unique_ptr keeps the same object, so
    // those entries stay valid.
    auto add = [this](const ControlPlace& place, auto control, auto& byKind) {
        byKind.emplace(place.id, *control);
        byId_.emplace(place.id, *control);
        drawList_.push_back(control.get());
        controls_.push_back(std::move(control));
    };
    for (const ControlPlace& place : kDrawList) {
        switch (place.kind) {
            case ControlKind::Button:
            case ControlKind::Radio:
                add(place, std::make_unique<ImageButton>(place.id, place.rect, parent, images), buttons_);
                break;
            case ControlKind::Check:
                add(place, std::make_unique<ImageCheckBox>(place.id, place.rect, parent, images), checks_);
                break;
            case ControlKind::Picture:
                add(place, std::make_unique<ImagePicStatic>(place.id, place.rect, parent, images), pictures_);
                break;
            case ControlKind::Rectangle:
                add(place, std::make_unique<ImageShape>(place.id, place.rect, ShapeKind::Rectangle, parent, images),
                    shapes_);
                break;
            case ControlKind::Ellipse:
                add(place, std::make_unique<ImageShape>(place.id, place.rect, ShapeKind::Ellipse, parent, images),
                    shapes_);
                break;
            case ControlKind::Label:
                add(place, std::make_unique<ImageStatic>(place.id, place.rect, parent, images), labels_);
                break;
        }
    }
}

void MainWindowControls::ApplyButtonPictures(int id, int normal, int hover, int pressed, int selected) {
    ImageButton& button = Button(id);
    // Reloading would reset a hovered control to its normal picture: only
    // when the pictures really change.
    if (button.NormalId() == normal && button.HoverId() == hover && button.PressedId() == pressed &&
        button.SelectedId() == selected && (normal == 0 || button.CurrentImage()))
        return;
    // Release, set and load run in this order, so the old pictures are freed before the new ids
    // are loaded.
    button.ReleaseImages();
    button.SetButtonImageIds(normal, hover, pressed, selected);
    button.LoadImages();
}

void MainWindowControls::ApplyCheckPictures(int id, bool checked) {
    ImageCheckBox& box = Check(id);
    const ButtonLook& look = checked ? kCheckOn : kCheckOff;
    // The checked state is set on every call; only the pictures are spared when they are
    // unchanged.
    box.SetChecked(checked);
    // Only the normal id is compared, because each look of a check box has its own normal picture.
    if (box.NormalId() == look.normal && box.CurrentImage()) return;
    box.ReleaseImages();
    box.SetImageIds(look.normal, look.hover, look.pressed);
    box.LoadImages();
}

void MainWindowControls::ApplyPicture(int id, int pictureId, bool visible) {
    ImagePicStatic& picture = Picture(id);
    if (picture.PictureId() != pictureId) {
        picture.ReleaseImages();
        picture.SetPictureId(pictureId);
        picture.LoadImages();
    }
    // Visibility is set on every call, so hiding or showing never reloads the picture.
    picture.SetVisible(visible);
}

void MainWindowControls::ApplyRadio(int id, bool checked, bool shown, bool enabled) {
    // Not shown takes precedence over checked: such a radio gets no pictures and is disabled
    // whatever `enabled` says.
    const ButtonLook& look = !shown ? kNoPictures : checked ? kRadioChecked : kRadioUnchecked;
    ApplyButtonPictures(id, look.normal, look.hover, look.pressed, look.selected);
    ImageButton& radio = Button(id);
    radio.SetChecked(checked);
    radio.SetEnabled(shown && enabled);
}

void MainWindowControls::SetUp() {
    // Fixed looks for buttons whose pictures never depend on state; the switch, the radios, the
    // check boxes and the lightness tab are left to Apply.
    ApplyButtonPictures(kClose, 146, 145, 147, 0);
    ApplyButtonPictures(kMinimise, 150, 149, 151, 0);
    ApplyButtonPictures(kApply, 153, 152, 154, 0);
    Button(kApply).SetText({texts_.apply, {kApplyTextPixels, false}, kTextBrush, kApplySelectedBrush,
                                      TextAlign::Centre, TextAlign::Centre});
    ApplyButtonPictures(kValueBar, 157, 157, 157, 157);
    ApplyButtonPictures(kHeadset, 181, 180, 182, 182);
    ApplyButtonPictures(kMic, 184, 183, 185, 185);
    ApplyPicture(kHueCircle, 156, true);
    ApplyPicture(kValueThumb, 158, true);
    // The lightness thumb starts hidden; Apply shows it when the thumbs follow the lightness bar.
    ApplyPicture(kLightnessThumb, 160, false);
    ApplyPicture(kLogo, 155, true);
    ApplyPicture(kSyncDimmer, 190, true);
    ApplyPicture(kOverlayEntryHeadset, 191, false);
    ApplyPicture(kOverlayNoColour, 178, false);
    ApplyPicture(kOverlayLightness, 177, false);
    ApplyPicture(kOverlayOff, 176, false);
    // No picture and no behaviour: neither is drawn nor takes the mouse.
    ApplyPicture(kTemperatureScale, 0, false);
    Find(kGpuTemperature).SetVisible(false);
    Shape(kHuePicker).SetOutline({0xFFFFFFFFu});

    // The rainbow and sync labels also take their text from the window's texts, although the
    // language file does not replace those two.
    const struct {
        int id;
        const std::string& text;
    } labels[] = {
        {kHeading, texts_.lightEffects},      {kStaticLabel, texts_.staticEffect},
        {kBreathingLabel, texts_.breathing},  {kStrobingLabel, texts_.strobing},
        {kColourCycleLabel, texts_.colourCycle}, {kRainbowLabel, texts_.rainbow},
        {kSpecialEffectsLabel, texts_.specialEffects}, {kMusicLabel, texts_.music},
        {kSyncLabel, texts_.sync},
    };
    for (const auto& label : labels) {
        ImageStatic& text = Label(label.id);
        text.SetText(label.text);
        text.SetFont({kLabelPixels, false}, kTextBrush, TextAlign::Near, TextAlign::Centre);
    }
    Label(kGpuLabel).ReleaseImages();  // no font: not shown
    ImageStatic& modelName = Label(kModelName);
    modelName.SetText("");
    modelName.SetFont({kModelNamePixels, true}, kTextBrush, TextAlign::Near, TextAlign::Centre);
    modelName.SetLayoutSize({0, 0});
}

void MainWindowControls::Apply(const WindowState& state, const ColourPicker& picker, const ShownDevices& devices) {
    const PanelAvailability& panel = state.panel;
    Find(kApply).SetEnabled(panel.apply);

    // Effect radios and their labels.
    const EffectChoice choice = state.choice;
    ApplyRadio(kStatic, choice == EffectChoice::Static, true, panel.staticChoice);
    ApplyRadio(kBreathing, choice == EffectChoice::Breathing, true, panel.breathingChoice);
    ApplyRadio(kColourCycle, choice == EffectChoice::ColourCycle, true, panel.colourCycleChoice);
    ApplyRadio(kMusic, choice == EffectChoice::Music, true, panel.musicChoice);
    // Strobing and rainbow are hidden, and so disabled, unless the shown devices allow them; their
    // labels then also lose their font, which hides their text as with the GPU label.
    ApplyRadio(kStrobing, choice == EffectChoice::Strobing, devices.strobingRainbow, panel.strobingChoice);
    ApplyRadio(kRainbow, choice == EffectChoice::Rainbow, devices.strobingRainbow, panel.rainbowChoice);
    for (int id : {kStrobingLabel, kRainbowLabel}) {
        ImageStatic& label = Label(id);
        if (devices.strobingRainbow)
            label.SetFont({kLabelPixels, false}, kTextBrush, TextAlign::Near, TextAlign::Centre);
        else
            label.ReleaseImages();
    }
    ApplyCheckPictures(kSpecialEffects, state.specialEffectsChecked);
    Find(kSpecialEffects).SetEnabled(panel.specialEffectsBox);

    // Sync box and its dimmer.
    ApplyCheckPictures(kSync, state.syncChecked);
    Find(kSync).SetEnabled(state.syncEnabled);
    Find(kSyncDimmer).SetVisible(state.disableSyncDevShown);

    // Overlays: each view shows at most its own.
    Find(kOverlayOff).SetVisible(panel.disableBg);
    Find(kOverlayNoColour).SetVisible(panel.disableBgMusic);
    Find(kOverlayLightness).SetVisible(panel.disableBgLightness);
    Find(kOverlayEntryHeadset).SetVisible(panel.disableBgGen2Entry);

    // The switch shows what the OFF / ON button state says.
    const ButtonLook& look = state.offOnButton ? kSwitchOn : kSwitchOff;
    ApplyButtonPictures(kSwitch, look.normal, look.hover, look.pressed, look.selected);

    // Devices.
    Button(kHeadset).SetEnabled(state.headsetButtonEnabled);
    Button(kHeadset).SetSelected(state.selected == SelectedDevice::Headset);
    Button(kMic).SetEnabled(state.micButtonEnabled);
    Button(kMic).SetSelected(state.selected == SelectedDevice::Microphone);
    Label(kModelName).SetText(state.modelName);

    // Colour picker: the bars, the thumbs, the picker and the five brushes.
    if (state.activeBar != ActiveBar::None) thumbsFollow_ = state.activeBar;
    const bool lightness = thumbsFollow_ == ActiveBar::Lightness;
    Button(kValueBar).SetSelected(state.activeBar == ActiveBar::ColourValue);
    Button(kValueBar).SetEnabled(panel.colourValueBar);
    // The lightness tab's normal picture depends on which bar the thumbs follow; its other three
    // pictures stay fixed.
    ApplyButtonPictures(kLightnessBar, lightness ? 159 : 175, 159, 159, 159);
    Button(kLightnessBar).SetSelected(state.activeBar == ActiveBar::Lightness);
    Button(kLightnessBar).SetEnabled(panel.lightnessBar);
    Find(kValueThumb).SetVisible(!lightness);
    // Both thumbs are moved whether shown or not, so switching bars shows each thumb at its last
    // place.
    Find(kValueThumb).MoveTo({picker::kValueThumbX, picker.ValueThumbY()});
    Find(kLightnessThumb).SetVisible(lightness);
    Find(kLightnessThumb).MoveTo({picker::kLightnessThumbX, picker.LightnessThumbY()});
    Find(kHuePicker).MoveTo(picker.PickerTopLeft());
    // The value bar's backing, the centre disc and the picker fill all share the ring brush; only
    // the logo backing takes the logo brush, which differs from it on the lightness bar.
    for (int id : {kValueBarColour, kCentreDisc, kHuePicker}) Shape(id).SetFill(picker.RingBrush());
    Shape(kCentreDisc).SetOutline(picker.RingBrush());
    Shape(kLogoColour).SetFill(picker.LogoBrush());
}

}  // namespace ovra::ui
