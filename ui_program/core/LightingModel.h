#pragma once
// The UI program's brain, without drawing: finds and connects the devices,
// follows plug and unplug, applies the user's lighting choice (with the
// handshake that makes the service let go of the devices), reads a device's
// lighting back when it is selected, polls the microphone for changes made on
// it, and runs the frame synchronisation. It holds the window's state
// (WindowState); the window draws that and forwards clicks here.
//
// Everything runs on the UI thread except the frame-sync thread, which reaches
// the devices only through FrameSyncDevices below: each of its device
// operations runs under that device's lock and only while the device is
// connected, and dismissal takes the same lock.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device_access/DeviceCatalog.h"
#include "device_access/DeviceConnections.h"
#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/DeviceTree.h"
#include "platform/NamedObjects.h"
#include "platform/Notifier.h"
#include "settings/HandshakeNames.h"
#include "settings/ServiceHandshake.h"
#include "settings/SettingsStore.h"
#include "settings/SyncStatus.h"
#include "ui_program/core/FrameSync.h"
#include "ui_program/core/WindowHost.h"
#include "ui_program/core/WindowState.h"

namespace ovra {

struct LightingModelDeps {
    DeviceTree& tree;
    DeviceConnections& connections;
    SettingsStore& store;
    NamedObjects& objects;
    Clock& clock;
    DebugLog& log;
    Notifier& notifier;
    WindowHost& host;
};


inline constexpr const char* kProgramCaption = "OVRA(ZIRUZAVUVU)";
inline constexpr const char* kSelectDeviceText = "Please select a device.";
inline constexpr const char* kBleOnText = "BLE Status is ON. Unable to operate.";
// One notice per apply or switch-off that a device did not take, naming every
// device that did not.
inline constexpr const char* kNotSentText =
    "The lighting choice was saved but could not be sent to the headset.";
inline constexpr const char* kNotSentMicText =
    "The lighting choice was saved but could not be sent to the microphone.";
inline constexpr const char* kNotSentBothText =
    "The lighting choice was saved but could not be sent to the headset and the microphone.";
inline constexpr const char* kNotOffText = "The headset's light could not be switched off.";
inline constexpr const char* kNotOffMicText = "The microphone's light could not be switched off.";
inline constexpr const char* kNotOffBothText =
    "The lights of the headset and the microphone could not be switched off.";

enum class EndReason { WindowClose, SessionEnd };

class LightingModel final : private FrameSyncDevices {
public:
    static constexpr std::chrono::milliseconds kHandshakePause = ServiceHandshake::kWakeUpGap;
    static constexpr std::chrono::milliseconds kFinishWait = ServiceHandshake::kFinishWait;
    static constexpr std::chrono::milliseconds kMicPollPeriod{500};
    static constexpr std::chrono::milliseconds kSyncStopBound{3000};

    explicit LightingModel(LightingModelDeps deps);
    ~LightingModel() override;
    LightingModel(const LightingModel&) = delete;
    LightingModel& operator=(const LightingModel&) = delete;

    // --- start-up and device management ---
    // Creates the three handshake events (either program may come first).
    bool CreateHandshakeEvents();
    // While set, connecting a device does not select it.
    void SetStartingUp(bool startingUp) { startingUp_ = startingUp; }
    // Registers for device-change notices; false (and the log line) on failure.
    bool RegisterDeviceChange();
    void UnregisterDeviceChange();
    // The descriptor the main loop watches; -1 when not registered or none.
    int DeviceChangeFd() const;
    // The main loop saw the descriptor readable (tests: notices are waiting):
    // handles every waiting notice, then runs one discovery pass if any of
    // them changed the tree.
    void OnDeviceChangesReady();
    // One device-change message; returns 0 like the window procedure.
    int OnDeviceChange(DeviceChangeCode code);
    void DiscoverDevices();
    void EndDeviceConnections(EndReason reason);

    // --- window actions ---
    void OnApply();
    void OnSwitchButton();
    void OnEffectChoice(EffectChoice choice);
    void OnSpecialEffectsBox();
    void OnSyncBox();
    void OnHeadsetButton();
    void OnMicButton();
    // End of the window's start-up: the headset when one is connected,
    // otherwise the microphone.
    void SelectInitialDevice();
    void OnMicPollTimer();
    void SetColour(const Colour& colour) { state_.colour = colour; }
    void SetActiveBar(ActiveBar bar) { state_.activeBar = bar; }
    // The colour picker's bar tabs: the bar becomes the active one and the
    // effect panel view follows (3 for lightness; 0, or 4 for a selected
    // single-colour headset, for colour value). Nothing when already active.
    void OnColourBar(ActiveBar bar);
    // The service stored the default lighting ("WM_LEDToDefaultByService"):
    // the selected device's stored effect and colour become what the window
    // shows (the picker placed on the colour, the panel view to match).
    // Nothing is sent to a device and nothing is stored.
    void OnDefaultsRestored();

    // --- power and session ---
    // The machine is about to sleep. When sync is active (an effect other
    // than music, a Gen2 or Gen2Mid headset and the microphone connected, the
    // sync box ticked) the frame-sync thread is paused and woken to see it;
    // then, in every case, 200 ms for the devices to settle. From here until
    // OnResume nothing is written to a device: an operation of the frame-sync
    // thread under way is finished first, later ones give nothing, and the
    // microphone poll rests.
    void OnSuspend();
    // The machine woke up (any of the resume notices; a second one is
    // harmless): devices are written again, and an active sync runs again.
    void OnResume();
    bool Asleep() const { return asleep_.load(); }
    // The session ends (decided, not merely asked about): every connection
    // and library is released as at the end (EndDeviceConnections), the
    // window stays. True once released.
    bool OnSessionEnd();
    // The end was called off: the devices still attached are connected again
    // and the program goes on as before. Nothing after a window close.
    void OnSessionEndCancelled();

    // Runs before every apply (the program starts the service if needed).
    void SetStartService(std::function<void()> startService) { startService_ = std::move(startService); }

    // The apply itself (also run by the switch and the microphone poll).
    void SetLedControl();

    // --- observation ---
    const WindowState& State() const { return state_; }
    bool Connected(DeviceFamily family) const;
    bool AnyHeadsetConnected() const;
    LightingEffect CurrentEffect() const override { return currentEffect_.load(); }
    std::uint32_t MicLightEffect() const { return micLightEffect_; }
    bool MicPollRunning() const { return micPollRunning_; }
    FrameSync* SyncThread() { return frameSync_.get(); }

private:
    // Connection state per kind.
    struct Connection {
        std::optional<DeviceFamily> family;   // headset: the connected family
        std::string instanceId;               // the node it was connected from
        std::string attachment;               // and which attachment of it
        bool lost = false;                    // a write failed: made anew on the next pass
    };

    // Discovery steps.
    bool ConnectHeadset(const DeviceProduct& product);
    bool ConnectHidHeadset(const DeviceProduct& product);
    bool ConnectGen2Mid(const DeviceProduct& product);
    bool ConnectTv520(const DeviceProduct& product);
    bool ConnectMicrophone(const DeviceProduct& product);
    // `comingBack`: its node is listed again, so this pass connects it anew
    // and settles the selection afterwards.
    void DismissHeadset(bool comingBack);
    void DismissMicrophone(bool comingBack);
    // A device did not take a write: its connection counts as gone, so the
    // next discovery pass releases it and connects it again.
    void ConnectionLost(Connection& connection, const char* device);
    void UpdateSyncAvailability();
    void AfterHeadsetConnected();
    void WakeService();  // settings event, 100 ms, delay event
    void SetConnected(DeviceFamily family, bool connected);
    std::optional<DeviceFamily> HeadsetFamily() const;

    // Apply steps.
    LightingEffect EffectFromChoice() const;
    ConnectedFamilies ConnectedNow() const;
    bool ReleaseRequest();  // the wake-up pair, then the wait for the service
    void StoreChoice(SettingsTarget target, LightingEffect effect);
    // The one notice of an apply (or switch-off) whose device writes failed.
    void NotifyNotSent(bool headsetFailed, bool micFailed, bool switchingOff);
    void StartMicPoll();
    void StopMicPoll();

    // Switch, choices and panel views.
    void SwitchAction();
    void ChooseEffect(EffectChoice choice);
    void SetPanelView(int view);
    void MakeSyncAvailable();
    void MakeSyncUnavailable();
    bool StrobingRainbowAllowed() const;
    // Sync counts as active for the power notices.
    bool SyncActive() const;

    // Selection and read-back.
    void ReadBackHeadset();
    void ReadBackMicrophone();
    void FinishReadBack(std::uint32_t storedSwitch, LightingEffect shown, const Colour& colour);
    // After a read-back: sync availability and the effect panel view.
    void RefreshPanelAfterReadBack();
    void SelectHeadsetIfFree();

    // FrameSyncDevices (frame-sync thread).
    bool Gen2MidConnected() const override { return Connected(DeviceFamily::Gen2Mid); }
    std::optional<std::uint8_t> ReadHeadsetFrame() override;
    void WriteHeadsetFrame(std::uint8_t frame) override;
    std::optional<std::uint8_t> ReadMicFrame() override;
    void WriteMicFrame(std::uint8_t frame) override;

    LightingModelDeps deps_;
    WindowState state_;
    std::function<void()> startService_;
    bool startingUp_ = false;

    // Written by the UI thread, read by the frame-sync thread.
    std::atomic<bool> gen2_{false}, gen2Entry_{false}, gen2Mid_{false}, tv520_{false}, mk470_{false};
    std::atomic<LightingEffect> currentEffect_{LightingEffect::Static};
    // Held for every device operation of the frame-sync thread and for
    // dismissal, so a device is never released in the middle of one.
    std::mutex headsetLock_;
    std::mutex micLock_;

    Connection headset_;
    Connection microphone_;
    std::uint32_t micLightEffect_ = 0;
    // Nothing was stored for the microphone when it connected beside the
    // headset (a first run): the first poll learns what it shows instead of
    // taking that for a change made on the device.
    bool learnMicLightEffect_ = false;
    bool micPollRunning_ = false;
    bool ended_ = false;
    std::optional<EndReason> endReason_;
    // While the machine sleeps no device is written (read by the frame-sync
    // thread under the device locks).
    std::atomic<bool> asleep_{false};

    ServiceHandshake handshake_{deps_.objects, deps_.clock};
    std::unique_ptr<DeviceChangeSource> changeSource_;
    std::unique_ptr<FrameSync> frameSync_;
};

}  // namespace ovra
