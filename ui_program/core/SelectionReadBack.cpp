// Selecting the headset or the microphone and reading its lighting back.
#include "ui_program/core/LightingModel.h"
#include "ui_program/core/StoredValues.h"

namespace ovra {
namespace {

// Every LightingEffect maps to the EffectChoice of the same name; a value that matches no case
// falls through to Static.
EffectChoice ChoiceOfEffect(LightingEffect effect) {
    switch (effect) {
        case LightingEffect::Static: return EffectChoice::Static;
        case LightingEffect::Breathing: return EffectChoice::Breathing;
        case LightingEffect::Strobing: return EffectChoice::Strobing;
        case LightingEffect::ColourCycle: return EffectChoice::ColourCycle;
        case LightingEffect::Music: return EffectChoice::Music;
        case LightingEffect::Rainbow: return EffectChoice::Rainbow;
    }
    return EffectChoice::Static;
}

// Widens each read component to double, so a device reading can be compared with and replace
// stored colours.
Colour ColourOf(const DeviceLightingState& state) {
    return {static_cast<double>(state.red), static_cast<double>(state.green),
            static_cast<double>(state.blue)};
}

// Fails when there is no device or the read yields nothing; only a successful read overwrites
// state, so the caller's zero-initialised value stays otherwise.
bool ReadSetting(LightingDevice* device, DeviceLightingState& state) {
    if (!device) return false;
    const auto read = device->GetLEDSetting();
    if (!read) return false;
    state = *read;
    return true;
}

}  // namespace

// Does nothing when the headset is already selected or no headset family is known. The selection
// is set before the read-back, and the model name and redraw follow it.
void LightingModel::OnHeadsetButton() {
    if (state_.selected == SelectedDevice::Headset) return;
    const auto family = HeadsetFamily();
    if (!family) return;  // the button is disabled
    deps_.log.Write("OnBnClickedBtnHeadset!!!!!!!!\n");
    state_.selected = SelectedDevice::Headset;
    ReadBackHeadset();
    state_.modelName = CatalogEntry(*family).modelName;
    deps_.host.RequestRedraw();
}

// Needs the MK470 flag to be set, then goes through the same order as the headset button.
void LightingModel::OnMicButton() {
    if (state_.selected == SelectedDevice::Microphone) return;
    if (!mk470_.load()) return;
    deps_.log.Write("OnBnClickedBtnMic!!!!!!!!\n");
    state_.selected = SelectedDevice::Microphone;
    ReadBackMicrophone();
    state_.modelName = CatalogEntry(DeviceFamily::MK470).modelName;
    deps_.host.RequestRedraw();
}

// The headset wins when both are connected; with neither, nothing is selected.
void LightingModel::SelectInitialDevice() {
    if (AnyHeadsetConnected())
        OnHeadsetButton();
    else if (mk470_.load())
        OnMicButton();
}

// Stored values are sanitised first. The device read then decides what is shown, unless the stored
// effect is Music or the stored switch is off.
void LightingModel::ReadBackHeadset() {
    const std::uint32_t storedCode = deps_.store.LoadLEDServiceBehavior(kHeadsetTarget);
    const Colour storedColourRaw = deps_.store.LoadLEDColour(kHeadsetTarget);
    const std::uint32_t storedSwitch = deps_.store.LoadLEDSwitch(kHeadsetTarget);
    const auto family = HeadsetFamily();
    LightingEffect storedEffect = SanitizedEffect(storedCode);
    LightingEffect shown = storedEffect;
    Colour colour = SanitizedColour(storedColourRaw);
    Colour storedColour = colour;

    // A family without setting read-back keeps the stored choice. With no family at all, the else
    // branch runs with a null device, so the read fails.
    if (family && !CatalogEntry(*family).reads.setting) {
        // The family cannot be read back: the stored choice is all we know.
        if (family == DeviceFamily::Gen2Mid &&
            (shown == LightingEffect::Strobing || shown == LightingEffect::Rainbow))
            shown = LightingEffect::Static;
    } else {
        LightingDevice* headset = family ? deps_.connections.Device(*family) : nullptr;
        DeviceLightingState read{};
        // A mode the headset cannot have is an answer we cannot trust.
        const auto readEffect = ReadSetting(headset, read) ? read.light.effect : std::nullopt;
        // Gen2Entry shows red only, so its green and blue are zeroed before the colour is used.
        if (readEffect && family == DeviceFamily::Gen2Entry) read.green = read.blue = 0;  // red only
        if (readEffect) {
            // A never-stored colour takes what the headset shows instead.
            storedColour = SanitizedColour(storedColourRaw, ColourOf(read));
            colour = storedColour;
        }
        // The second test matters: a never-stored code sanitises to the default effect, and only a
        // real stored Music code may override the device read.
        if (storedEffect == LightingEffect::Music && LightingEffectFromCode(storedCode)) {
            shown = LightingEffect::Music;
        } else if (readEffect) {
            shown = *readEffect;
            colour = ColourOf(read);
            // A never-stored code adopts the effect the device shows, so the switched-off case
            // below shows that effect too.
            if (!LightingEffectFromCode(storedCode)) storedEffect = shown;
        }
    }
    state_.ledSwitch = storedSwitch == 0 ? 0 : 1;  // never stored counts as on
    // With the switch stored off, the window shows the stored effect and colour rather than what
    // the device reported.
    if (storedSwitch == 0) {
        colour = storedColour;
        shown = storedEffect;
    }
    FinishReadBack(storedSwitch, shown, colour);
}

// Unlike the headset, a never-stored colour falls back to the colour read from the microphone, and
// the shown effect starts from the window's current one.
void LightingModel::ReadBackMicrophone() {
    const std::uint32_t storedCode = deps_.store.LoadLEDServiceBehavior(kMicTarget);
    const Colour storedColourRaw = deps_.store.LoadLEDColour(kMicTarget);
    const std::uint32_t storedSwitch = deps_.store.LoadLEDSwitch(kMicTarget);
    LightingDevice* mic = deps_.connections.Device(DeviceFamily::MK470);
    DeviceLightingState read{};
    const bool readOk = ReadSetting(mic, read);
    const std::optional<Colour> readColour =
        readOk ? std::optional<Colour>(ColourOf(read)) : std::nullopt;

    const bool storedKnown = LightingEffectFromCode(storedCode).has_value();
    LightingEffect storedEffect = SanitizedEffect(storedCode);
    const Colour storedColour = SanitizedColour(storedColourRaw, readColour);
    // The current window effect is kept when its code is valid. This matters when the read
    // succeeds but reports neither off nor a known effect.
    LightingEffect shown = LightingEffectFromCode(state_.shownEffect).value_or(storedEffect);
    Colour colour = storedColour;

    if (storedKnown && storedEffect == LightingEffect::Music) {
        shown = LightingEffect::Music;
        // micLightEffect_ is 0 for Music; otherwise, further down, it takes the numeric code of
        // the shown effect.
        micLightEffect_ = 0;
    } else {
        if (readOk) {
            if (read.light.off)
                shown = storedEffect;  // what was chosen last
            else if (read.light.effect)
                shown = *read.light.effect;  // an unknown light leaves it unchanged
            // The read colour replaces the stored one even when the light reports off.
            colour = *readColour;
            if (!storedKnown) storedEffect = shown;
        } else {
            shown = storedEffect;
        }
        micLightEffect_ = static_cast<std::uint32_t>(shown);
    }
    state_.ledSwitch = storedSwitch == 0 ? 0 : 1;
    if (storedSwitch == 0) {
        colour = storedColour;
        shown = storedEffect;
    }
    FinishReadBack(storedSwitch, shown, colour);
}

void LightingModel::OnDefaultsRestored() {
    deps_.log.Write("\nThe service restored the default lighting\n");
    // The service stored its defaults in the keys of the devices it drives;
    // the selected device's key tells what that device shows now (with none
    // selected, the headset's). A key without a stored choice tells nothing:
    // the window stays as it is.
    const SettingsTarget target = state_.selected == SelectedDevice::Microphone ? kMicTarget : kHeadsetTarget;
    // Invalid codes and out-of-range colours, such as a never-stored 255 or 256, leave the window
    // unchanged.
    const auto effect = LightingEffectFromCode(deps_.store.LoadLEDServiceBehavior(target));
    const Colour colour = deps_.store.LoadLEDColour(target);
    if (!effect || !ColourInRange(colour)) return;
    // The current switch state is passed on, so restoring defaults never changes the OFF / ON
    // button.
    FinishReadBack(static_cast<std::uint32_t>(state_.ledSwitch), *effect, colour);
    deps_.host.RequestRedraw();
}

// Writes the button, effect, choice, Music box and colour together, then lets the picker adjust
// the colour before the panel is refreshed.
void LightingModel::FinishReadBack(std::uint32_t storedSwitch, LightingEffect shown,
                                   const Colour& colour) {
    state_.offOnButton = storedSwitch == 0 ? 0 : 1;
    state_.shownEffect = static_cast<std::uint8_t>(shown);
    state_.choice = ChoiceOfEffect(shown);
    state_.specialEffectsChecked = shown == LightingEffect::Music;
    state_.colour = colour;
    // The picker may quantise the colour and pick the active bar. Without a picker, the colour
    // stays as given and activeBar is unchanged.
    if (const auto placed = deps_.host.PlaceColourPicker(colour)) {
        state_.colour = placed->colour;
        state_.activeBar = placed->bar;
    }
    RefreshPanelAfterReadBack();
}

}  // namespace ovra
