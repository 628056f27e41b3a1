// The effect choices, the Special effects box, the sync box and the effect
// panel views: window state only, no device traffic.
#include "ui_program/core/LightingModel.h"

namespace ovra {
namespace {

// Equal channels carry no hue, so only lightness can be edited: (128,128,128) is grey, (128,128,0)
// is not.
bool Grey(const Colour& c) { return c.red == c.green && c.green == c.blue; }

}  // namespace

void LightingModel::OnEffectChoice(EffectChoice choice) { ChooseEffect(choice); }

// Strobing and Rainbow are offered only for a selected TV520 headset.
bool LightingModel::StrobingRainbowAllowed() const {
    return tv520_.load() && state_.selected == SelectedDevice::Headset;
}

// Only ever enables sync; without a pair the sync state is left as it is. Gen2Entry does not count
// towards a pair.
void LightingModel::MakeSyncAvailable() {
    if ((gen2_.load() || gen2Mid_.load() || tv520_.load()) && mk470_.load()) {
        state_.syncEnabled = true;
        state_.disableSyncDevShown = false;
    }
}

// Unchecks the box as well, so sync cannot stay on for an effect that rules it out.
void LightingModel::MakeSyncUnavailable() {
    state_.syncChecked = false;
    state_.syncEnabled = false;
    state_.disableSyncDevShown = true;
}

void LightingModel::ChooseEffect(EffectChoice choice) {
    // Choosing the current effect again changes nothing and requests no redraw.
    if (state_.choice == choice) return;
    state_.choice = choice;
    const bool grey = Grey(state_.colour);
    const bool singleColourHeadset =
        state_.selected == SelectedDevice::Headset && gen2Entry_.load();
    switch (choice) {
        case EffectChoice::Static:
        case EffectChoice::Breathing:
            state_.specialEffectsChecked = false;
            if (!grey) {
                state_.activeBar = ActiveBar::ColourValue;
                // A selected Gen2Entry headset gets view 4, its single-colour panel; any other
                // device gets view 0.
                SetPanelView(singleColourHeadset ? 4 : 0);
            } else {
                state_.activeBar = ActiveBar::Lightness;
                SetPanelView(3);
            }
            MakeSyncAvailable();
            break;
        case EffectChoice::Strobing:
            state_.specialEffectsChecked = false;
            state_.activeBar = grey ? ActiveBar::Lightness : ActiveBar::ColourValue;
            // Unlike Static and Breathing, Strobing shows view 0 even for a Gen2Entry headset.
            SetPanelView(grey ? 3 : 0);
            MakeSyncUnavailable();
            break;
        case EffectChoice::ColourCycle:
            state_.specialEffectsChecked = false;
            state_.activeBar = ActiveBar::None;
            SetPanelView(2);
            MakeSyncAvailable();
            break;
        case EffectChoice::Music:
            state_.specialEffectsChecked = true;
            // Music leaves the active bar as it was.
            SetPanelView(2);
            MakeSyncAvailable();
            break;
        case EffectChoice::GpuTemperature:
            state_.specialEffectsChecked = true;
            state_.activeBar = ActiveBar::None;
            SetPanelView(2);
            // GPU Temperature leaves the sync state untouched.
            break;
        case EffectChoice::Rainbow:
            // Rainbow keeps the Special effects box and the active bar as they were.
            SetPanelView(2);
            MakeSyncUnavailable();
            break;
        case EffectChoice::None: break;
    }
    deps_.host.RequestRedraw();
}

void LightingModel::OnSpecialEffectsBox() {
    state_.specialEffectsChecked = !state_.specialEffectsChecked;
    if (state_.specialEffectsChecked) {
        state_.choice = EffectChoice::Music;  // and GPU Temperature no longer
        SetPanelView(2);
        MakeSyncAvailable();
    } else {
        // Unchecking clears the choice only when it is Music; any other choice is kept.
        if (state_.choice == EffectChoice::Music) state_.choice = EffectChoice::None;
        SetPanelView(0);
    }
    deps_.host.RequestRedraw();
}

void LightingModel::OnSyncBox() {
    // Clicks are ignored while sync is unavailable.
    if (!state_.syncEnabled) return;
    state_.syncChecked = !state_.syncChecked;
    deps_.host.RequestRedraw();
}

void LightingModel::OnColourBar(ActiveBar bar) {
    // None and the bar already active are ignored.
    if (bar == ActiveBar::None || state_.activeBar == bar) return;
    state_.activeBar = bar;
    if (bar == ActiveBar::Lightness)
        SetPanelView(3);
    else
        SetPanelView(state_.selected == SelectedDevice::Headset && gen2Entry_.load() ? 4 : 0);
    deps_.host.RequestRedraw();
}

void LightingModel::RefreshPanelAfterReadBack() {
    // Sync needs a headset that can follow the microphone's frames, and an
    // effect both devices have.
    const bool pair = (gen2_.load() || gen2Mid_.load() || tv520_.load()) && mk470_.load();
    const auto shown = static_cast<LightingEffect>(state_.shownEffect);
    // Unlike MakeSyncUnavailable, this leaves syncChecked as it was.
    if (pair && shown != LightingEffect::Strobing && shown != LightingEffect::Rainbow) {
        state_.syncEnabled = true;
        state_.disableSyncDevShown = false;
    } else {
        state_.syncEnabled = false;
        state_.disableSyncDevShown = true;
    }
    // Rainbow has no colour either: it covers the picker as its choice does.
    const bool colourless = state_.specialEffectsChecked || state_.choice == EffectChoice::ColourCycle ||
                            state_.choice == EffectChoice::Rainbow;
    // A device switched off (offOnButton 0) shows view 1 before any other rule applies.
    if (state_.offOnButton == 0)
        SetPanelView(1);
    else if (colourless)
        SetPanelView(2);
    else if (state_.activeBar == ActiveBar::Lightness)
        SetPanelView(3);
    else
        SetPanelView(state_.selected == SelectedDevice::Headset && gen2Entry_.load() ? 4 : 0);
}

void LightingModel::SetPanelView(int view) {
    state_.panelView = view;
    PanelAvailability& p = state_.panel;
    // Views up to 4 set the Strobing and Rainbow choices, and larger views leave them alone. View
    // 1 always turns them off, and view 4 returns before the last line, so it keeps them.
    const bool touchStrobingRainbow = view <= 4;
    const bool strobingRainbow = StrobingRainbowAllowed();
    auto enableAll = [&](bool enabled) {
        p.apply = p.staticChoice = p.breathingChoice = p.colourCycleChoice = p.musicChoice =
            p.gpuChoice = p.colourValueBar = p.lightnessBar = p.specialEffectsBox = enabled;
    };
    // All backgrounds are cleared first, so only the one the new view sets is shown.
    p.disableBg = p.disableBgMusic = p.disableBgLightness = p.disableBgGen2Entry = false;
    switch (view) {
        case 1:
            enableAll(false);
            p.disableBg = true;
            if (touchStrobingRainbow) p.strobingChoice = p.rainbowChoice = false;
            return;
        case 2:
            enableAll(true);
            // View 2 is for colourless effects: both colour bars are off.
            p.colourValueBar = p.lightnessBar = false;
            p.disableBgMusic = true;
            break;
        case 3:
            enableAll(true);
            p.disableBgLightness = true;
            break;
        case 4:
            enableAll(true);
            // View 4 keeps only the choices a single-colour headset has, plus the colour value
            // bar.
            p.colourCycleChoice = p.musicChoice = p.gpuChoice = false;
            p.lightnessBar = p.specialEffectsBox = false;
            p.disableBgGen2Entry = true;
            return;  // Strobing and Rainbow stay as they are
        default:
            enableAll(true);
            break;
    }
    // Reached by views 2, 3 and any other view, 0 included, that does not return early.
    if (touchStrobingRainbow) p.strobingChoice = p.rainbowChoice = strobingRainbow;
}

}  // namespace ovra
