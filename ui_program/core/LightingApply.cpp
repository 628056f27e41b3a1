// Applying the lighting choice: store it, make the service let go of the
// devices, write the devices; the OFF / ON switch; the microphone poll.
#include "ui_program/core/LightingModel.h"
#include "ui_program/core/StoredValues.h"

namespace ovra {
namespace {

// Resets the finish event when the apply ends, on every path, once a release
// request was made: a stale "finished" must never let the next apply skip its
// wait.
class FinishEventReset {
public:
    explicit FinishEventReset(ServiceHandshake& handshake) : handshake_(handshake) {}
    ~FinishEventReset() {
        if (armed_) handshake_.Finished();
    }
    FinishEventReset(const FinishEventReset&) = delete;
    FinishEventReset& operator=(const FinishEventReset&) = delete;
    void Arm() { armed_ = true; }
    void ResetNow() {
        handshake_.Finished();
        armed_ = false;
    }

private:
    ServiceHandshake& handshake_;
    bool armed_ = false;
};

// What the model remembers as the microphone's light while it is off.
constexpr std::uint32_t kMicLightOff = 4;

// The microphone's light as the poll compares it with what was last shown:
// the effect's code, 4 while the light is off, and a light the microphone
// does not name counts as static.
std::uint32_t PollValueOf(const ReportedLight& light) {
    if (light.off) return kMicLightOff;
    return static_cast<std::uint32_t>(light.effect.value_or(LightingEffect::Static));
}

}  // namespace

void LightingModel::OnApply() {
    if (startService_) startService_();
    SetLedControl();
    deps_.host.RequestRedraw();
}

LightingEffect LightingModel::EffectFromChoice() const {
    switch (state_.choice) {
        case EffectChoice::Static: return LightingEffect::Static;
        case EffectChoice::Breathing: return LightingEffect::Breathing;
        case EffectChoice::Strobing: return LightingEffect::Strobing;
        case EffectChoice::ColourCycle: return LightingEffect::ColourCycle;
        case EffectChoice::Music: return LightingEffect::Music;
        case EffectChoice::Rainbow: return LightingEffect::Rainbow;
        default: return LightingEffect::Static;  // nothing, or GPU Temperature
    }
}

ConnectedFamilies LightingModel::ConnectedNow() const {
    return {gen2_.load(), gen2Entry_.load(), gen2Mid_.load(), tv520_.load(), mk470_.load()};
}

bool LightingModel::ReleaseRequest() { return handshake_.RequestRelease(); }

void LightingModel::StoreChoice(SettingsTarget target, LightingEffect effect) {
    // Only values of the written ranges are ever stored, and in one
    // transaction: the service, woken right after, never reads half a choice.
    deps_.store.StoreChoice(target, {effect, ClampedColour(state_.colour), state_.ledSwitch == 0 ? 0 : 1});
}

void LightingModel::SetLedControl() {
    const LightingEffect effect = EffectFromChoice();
    currentEffect_ = effect;
    if (state_.selected == SelectedDevice::None) {
        deps_.notifier.Notify(kSelectDeviceText, kProgramCaption);
        return;
    }
    if (state_.selected == SelectedDevice::Headset && gen2Mid_.load() && deps_.connections.Gen2MidBleOn()) {
        deps_.notifier.Notify(kBleOnText, kProgramCaption);
        return;
    }
    if (frameSync_) {
        frameSync_->SetPaused(state_.syncChecked ? effect == LightingEffect::Music : true);
        frameSync_->Signal();
    }
    deps_.store.SaveSyncStatus(ComputeSyncStatus(ConnectedNow(), state_.syncChecked, state_.selected));
    state_.colour = ClampedColour(state_.colour);
    const Colour colour = state_.colour;
    const auto code = static_cast<std::uint8_t>(effect);
    const bool music = effect == LightingEffect::Music;
    FinishEventReset finishReset(handshake_);
    // A device that does not take the choice does not stop the other one's
    // part; one notice at the end names both.
    bool headsetFailed = false, micFailed = false;

    if (state_.syncChecked || state_.selected == SelectedDevice::Headset) {
        StoreChoice(kHeadsetTarget, effect);
        bool released = true;
        if (!music) {
            state_.shownEffect = code;
            finishReset.Arm();
            released = ReleaseRequest();
            // Nobody answered: no service holds the devices, so the UI
            // writes them itself and the stored choice matches the devices.
            if (!released) deps_.log.Write("\nm_hLEDFinishedEvent - TimeOut\n");
        } else {
            state_.shownEffect = 0;
        }
        const auto family = HeadsetFamily();
        LightingDevice* headset = family ? deps_.connections.Device(*family) : nullptr;
        const bool taken = headset == nullptr || headset->SetLEDEffect(effect, colour);
        if (family == DeviceFamily::TV520 && released)
            deps_.log.Write("\nm_hLEDFinishedEvent - WAIT_OBJECT_0!\n");
        if (!taken) {
            // The choice is stored but not shown: say so instead of going on
            // as if it were.
            deps_.log.Write("\nSetLedControl: the headset did not take the choice!\n");
            ConnectionLost(headset_, "headset");
            if (CatalogEntry(*family).route == DeviceRoute::Hid) {
                // The HID headset's failed transaction ends the apply here.
                deps_.notifier.Notify(kNotSentText, kProgramCaption);
                return;
            }
            headsetFailed = true;
        }
        finishReset.ResetNow();
    }

    if (state_.syncChecked || state_.selected == SelectedDevice::Microphone) {
        StoreChoice(kMicTarget, effect);
        if (music) {
            state_.shownEffect = 0;
        } else {
            state_.shownEffect = code;
            if (!state_.syncChecked) {
                finishReset.Arm();
                if (!ReleaseRequest()) deps_.log.Write("\nm_hLEDFinishedEvent - TimeOut\n");
            }
        }
        micLightEffect_ = state_.shownEffect;
        LightingDevice* mic = mk470_.load() ? deps_.connections.Device(DeviceFamily::MK470) : nullptr;
        if (mic && !mic->SetLEDEffect(effect, colour)) {
            deps_.log.Write("\nSetLedControl: the microphone did not take the choice!\n");
            ConnectionLost(microphone_, "microphone");
            micFailed = true;
        }
        finishReset.ResetNow();
    }

    if (music) WakeService();  // the service starts its music loop
    deps_.log.Printf("R = %g\nG = %g\nB = %g\n", colour.red, colour.green, colour.blue);
    NotifyNotSent(headsetFailed, micFailed, false);
}

void LightingModel::NotifyNotSent(bool headsetFailed, bool micFailed, bool switchingOff) {
    if (!headsetFailed && !micFailed) return;
    const char* text = headsetFailed && micFailed ? (switchingOff ? kNotOffBothText : kNotSentBothText)
                       : headsetFailed            ? (switchingOff ? kNotOffText : kNotSentText)
                                                  : (switchingOff ? kNotOffMicText : kNotSentMicText);
    deps_.notifier.Notify(text, kProgramCaption);
}

void LightingModel::OnSwitchButton() {
    SwitchAction();
}

void LightingModel::SwitchAction() {
    if (state_.selected == SelectedDevice::Headset && gen2Mid_.load() && deps_.connections.Gen2MidBleOn()) {
        deps_.notifier.Notify(kBleOnText, kProgramCaption);
        return;
    }
    state_.offOnButton = state_.offOnButton ? 0 : 1;
    if (state_.offOnButton == 1) {
        state_.ledSwitch = 1;
        SetLedControl();
        int view;
        if (state_.specialEffectsChecked || state_.choice == EffectChoice::ColourCycle) {
            view = 2;
        } else if (state_.activeBar == ActiveBar::Lightness) {
            view = 3;
        } else {
            state_.activeBar = ActiveBar::ColourValue;
            view = state_.selected == SelectedDevice::Headset && gen2Entry_.load() ? 4 : 0;
        }
        SetPanelView(view);
    } else {
        state_.ledSwitch = 0;
        // A light that did not go off keeps its stored switch, and the
        // window's switch keeps showing on, so pressing it again tries again.
        auto keepOn = [this] {
            state_.offOnButton = 1;
            state_.ledSwitch = 1;
        };
        bool headsetFailed = false, micFailed = false;
        if (state_.syncChecked || state_.selected == SelectedDevice::Headset) {
            const auto family = HeadsetFamily();
            LightingDevice* headset = family ? deps_.connections.Device(*family) : nullptr;
            if (headset && !headset->SetLEDOff()) {
                deps_.log.Write("\nSwitch off: the headset did not take it!\n");
                ConnectionLost(headset_, "headset");
                if (CatalogEntry(*family).route == DeviceRoute::Hid) {
                    // The HID headset's failed transaction ends the switch here.
                    keepOn();
                    NotifyNotSent(true, false, true);
                    deps_.host.RequestRedraw();
                    return;
                }
                headsetFailed = true;
            } else {
                deps_.store.SaveLEDSwitch(kHeadsetTarget, 0);
            }
        }
        if (state_.syncChecked || state_.selected == SelectedDevice::Microphone) {
            std::optional<std::uint8_t> reported;
            if (mk470_.load()) {
                reported = deps_.connections.MicSwitchOff();
                micFailed = !reported;
            }
            if (micFailed) {
                deps_.log.Write("\nSwitch off: the microphone did not take it!\n");
                ConnectionLost(microphone_, "microphone");
            } else {
                micLightEffect_ = reported.value_or(kMicLightOff);
                deps_.store.SaveLEDSwitch(kMicTarget, 0);
            }
        }
        WakeService();
        if (headsetFailed || micFailed) {
            keepOn();
            NotifyNotSent(headsetFailed, micFailed, true);
        } else {
            SetPanelView(1);
        }
    }
    deps_.host.RequestRedraw();
}

void LightingModel::StartMicPoll() {
    deps_.host.StartMicPollTimer(kMicPollPeriod);
    micPollRunning_ = true;
}

void LightingModel::StopMicPoll() {
    if (!micPollRunning_) return;
    deps_.host.StopMicPollTimer();
    micPollRunning_ = false;
}

void LightingModel::OnMicPollTimer() {
    if (!mk470_.load() || asleep_.load()) return;  // a sleeping machine's devices rest
    LightingDevice* mic = deps_.connections.Device(DeviceFamily::MK470);
    const auto dump = mic ? mic->GetLEDSetting() : std::nullopt;
    if (!dump) return;  // nothing read, nothing to compare
    const std::uint32_t polled = PollValueOf(dump->light);
    if (learnMicLightEffect_) {
        learnMicLightEffect_ = false;
        micLightEffect_ = polled;
    }

    if (polled != micLightEffect_ && state_.syncChecked) {
        deps_.log.Write("cancel checkbox for sync!!\n");
        state_.syncChecked = false;
        deps_.host.RequestRedraw();
    }
    if (state_.selected != SelectedDevice::Microphone) return;

    if (polled == kMicLightOff) {
        if (state_.ledSwitch == 1) {
            deps_.log.Write("Light effect need to be updated!!\n");
            state_.offOnButton = 1;
            SwitchAction();  // switches off
        }
        return;
    }
    if (polled == 1 && currentEffect_.load() == LightingEffect::Music) {
        deps_.log.Write("Music to Static!!\n");
        ChooseEffect(EffectChoice::Static);
        SetLedControl();
        return;
    }
    if (polled == 0 && state_.ledSwitch == 0) {
        deps_.log.Write("Off to Static!!\n");
        deps_.log.Write("Light effect need to be updated!!\n");
        ChooseEffect(EffectChoice::Static);
        state_.offOnButton = 0;
        SwitchAction();  // switches on and applies
        return;
    }
    if (polled == micLightEffect_) return;
    micLightEffect_ = polled;
    deps_.log.Write("Light effect need to be updated!!\n");
    if (polled == 0) ChooseEffect(EffectChoice::Static);
    if (polled == 1) ChooseEffect(EffectChoice::Breathing);
    if (polled == 3) ChooseEffect(EffectChoice::ColourCycle);
    if (state_.ledSwitch == 0) {
        state_.offOnButton = 0;
        SwitchAction();
    }
}

}  // namespace ovra
