/*
 * Provides the fakes a LightingModel runs against in the UI tests. FakeDeviceConnections owns one
 * RecordingDevice per family and hands each out only while its connection is open. It logs every
 * connect, release and give-up as text in Calls(), and its boolean fields let a test make
 * libraries unready or connections fail. RecordingDevice logs each write as text and derives its
 * current frame from the shared clock, so moving the clock moves the animation. RecordingNotifier
 * and RecordingHost keep what the model asked of the UI, and FakeServiceSide answers each set of
 * the delay event on its own thread.
 */
#pragma once
// Doubles for the UI model's tests: device families that record what they
// are sent and whose frame counters run with a clock, device connections, a
// notifier, a window host, and a thread that plays the service's half of the
// handshake.

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_access/ColourBytes.h"
#include "device_access/DeviceConnections.h"
#include "device_access/LightingDevice.h"
#include "platform/Clock.h"
#include "platform/NamedObjects.h"
#include "platform/Notifier.h"
#include "ui_program/core/WindowHost.h"

namespace ovra::test {

// What a device double answers a setting read with: the family's own bytes,
// decoded as the family's command set decodes them.
struct ReportedSetting {
    std::uint8_t red = 0, green = 0, blue = 0, mode = 0;
};

// A device family as the model sees it. Records every operation as text
// ("effect 1 230,26,0", "off", "frame 12"), answers reads from its settings,
// and runs its frame counter with the clock: one frame per `framePeriod`.
class RecordingDevice final : public LightingDevice {
public:
    // frameSetAt_ starts at the clock's current time, so the counter reads frame 0 when the device
    // is made.
    RecordingDevice(DeviceFamily family, Clock& clock, Clock::Duration framePeriod,
                    Clock::Duration effectDelay = {})
        : family_(family), clock_(clock), framePeriod_(framePeriod), effectDelay_(effectDelay),
          frameSetAt_(clock.Now()) {}

    DeviceFamily Family() const override { return family_; }
    bool SetLEDEffect(LightingEffect effect, const Colour& c) override {
        // The wait runs on clock_ before the op is recorded, so Ops() shows the effect only after
        // the delay has passed.
        if (effectDelay_ > Clock::Duration::zero()) clock_.SleepFor(effectDelay_);
        char text[96];
        std::snprintf(text, sizeof text, "effect %u %d,%d,%d", static_cast<unsigned>(effect),
                      ColourComponentToDeviceByte(c.red), ColourComponentToDeviceByte(c.green),
                      ColourComponentToDeviceByte(c.blue));
        // The op is recorded even while acceptWrites is false, so refused writes stay visible;
        // Record always returns true, so the result is acceptWrites.
        return Record(text) && acceptWrites.load();
    }
    bool SetLEDOff() override { return Record("off") && acceptWrites.load(); }
    // Frame writes ignore acceptWrites and always succeed, and they restart the counter from frame
    // at the current time.
    bool SetLEDFrame(std::uint8_t frame) override {
        std::lock_guard lock(mutex_);
        ops_.push_back("frame " + std::to_string(frame));
        frameBase_ = frame;
        frameSetAt_ = clock_.Now();
        return true;
    }
    std::optional<std::uint8_t> GetLEDFrame() override {
        // With frameReadable false the read fails, but the counter keeps running underneath.
        if (!frameReadable.load()) return std::nullopt;
        return FrameNow();
    }
    // The setting with its mode decoded as the family's command set does.
    std::optional<DeviceLightingState> GetLEDSetting() override {
        std::lock_guard lock(mutex_);
        // Reads are counted even when no setting is configured and the answer is empty.
        ++settingReads_;
        if (!setting) return std::nullopt;
        return DecodedLightingState(family_, setting->red, setting->green, setting->blue,
                                    setting->mode);
    }
    bool WriteColour(const Colour& c) override {
        char text[48];
        std::snprintf(text, sizeof text, "colour %d,%d,%d", ColourComponentToDeviceByte(c.red),
                      ColourComponentToDeviceByte(c.green), ColourComponentToDeviceByte(c.blue));
        return Record(text) && acceptWrites.load();
    }

    // Time a SetLEDEffect takes (the family's own device waits).
    void SetEffectDelay(Clock::Duration delay) { effectDelay_ = delay; }

    std::uint8_t FrameNow() const {
        std::lock_guard lock(mutex_);
        // Whole periods since the last frame set are added to the base and wrapped to a byte. For
        // example, base 250 with a 20 ms period and 140 ms elapsed gives 250 + 7 = 257, reported
        // as 1.
        const auto frames = (clock_.Now() - frameSetAt_) / framePeriod_;
        return static_cast<std::uint8_t>((frameBase_ + frames) & 0xFF);
    }
    // Moves the counter like SetLEDFrame but records no op, for tests that place the animation
    // themselves.
    void SetFrame(std::uint8_t frame) {
        std::lock_guard lock(mutex_);
        frameBase_ = frame;
        frameSetAt_ = clock_.Now();
    }
    std::vector<std::string> Ops() const {
        std::lock_guard lock(mutex_);
        return ops_;
    }
    void ClearOps() {
        std::lock_guard lock(mutex_);
        ops_.clear();
    }
    int SettingReads() const {
        std::lock_guard lock(mutex_);
        return settingReads_;
    }

    std::optional<ReportedSetting> setting;  // what GetLEDSetting answers (set before use)
    // Atomic so a test can flip these while the model's threads call in.
    std::atomic<bool> acceptWrites{true};
    std::atomic<bool> frameReadable{true};

private:
    bool Record(std::string op) {
        std::lock_guard lock(mutex_);
        ops_.push_back(std::move(op));
        return true;
    }

    DeviceFamily family_;
    Clock& clock_;
    Clock::Duration framePeriod_;
    Clock::Duration effectDelay_;
    mutable std::mutex mutex_;
    std::vector<std::string> ops_;
    int settingReads_ = 0;
    unsigned frameBase_ = 0;
    Clock::TimePoint frameSetAt_;
};

// Connections to one device per family; each connect can be made to fail,
// and a hook sees every release (to check what else still runs then).
class FakeDeviceConnections final : public DeviceConnections {
public:
    // The four headset families share headsetPeriod; only the mic has its own period.
    FakeDeviceConnections(Clock& clock, Clock::Duration headsetPeriod = std::chrono::milliseconds(20),
                          Clock::Duration micPeriod = std::chrono::milliseconds(20))
        : gen2(DeviceFamily::Gen2, clock, headsetPeriod),
          gen2Entry(DeviceFamily::Gen2Entry, clock, headsetPeriod),
          gen2Mid(DeviceFamily::Gen2Mid, clock, headsetPeriod),
          tv520(DeviceFamily::TV520, clock, headsetPeriod),
          mic(DeviceFamily::MK470, clock, micPeriod) {}

    // Only the three families with their own library depend on a flag; the HID families always
    // report ready.
    bool LibraryReady(DeviceFamily family) override {
        switch (family) {
            case DeviceFamily::Gen2Mid: return plainBound;
            case DeviceFamily::TV520: return eneReady;
            case DeviceFamily::MK470: return micReady;
            default: return true;
        }
    }
    bool Connect(const DeviceProduct& product) override {
        switch (product.family) {
            case DeviceFamily::Gen2Mid:
                Log("open gen2mid");
                // The assignment sits inside the expression, so the link opens only when failOpen
                // is false, and its value true becomes the result.
                return !failOpen && (gen2MidOpen = true);
            case DeviceFamily::TV520:
                Log("open tv520");
                return !failOpen && (tv520Open = true);
            case DeviceFamily::MK470:
                Log("connect mic");
                return !failMic && (micOpen = true);
            default:
                // Vendor and product are printed as four lowercase hex digits each, as in "open
                // hid 1234:abcd".
                Log("open hid " + Hex(product.id.vendor) + ":" + Hex(product.id.product));
                if (failOpen) return false;
                // A later HID connect replaces hidFamily, so only one HID family is connected at a
                // time.
                hidFamily = product.family;
                return true;
        }
    }
    bool Release(DeviceFamily family) override {
        switch (family) {
            case DeviceFamily::Gen2Mid:
                // BridgeHandle is read before gen2MidOpen is cleared, so an open link logs "close
                // gen2mid 7".
                Released("close gen2mid " + std::to_string(BridgeHandle(family)));
                gen2MidOpen = false;
                return true;
            case DeviceFamily::TV520:
                Released("release tv520");
                tv520Open = false;
                return true;
            case DeviceFamily::MK470:
                Released("disconnect mic");
                // A failing disconnect is still logged, but it leaves the mic connected.
                if (failDisconnect) return false;
                micOpen = false;
                return true;
            default:
                Released("close hid");
                // Any HID release clears hidFamily, whichever HID family was named.
                hidFamily.reset();
                return true;
        }
    }
    // Gen2Mid and TV520 give up without closing, so their devices stay reachable. Every other
    // family is released as usual and logged as a release.
    void GiveUp(DeviceFamily family) override {
        if (family == DeviceFamily::Gen2Mid)
            Released("give up plain");
        else if (family == DeviceFamily::TV520)
            Released("give up ene");
        else
            Release(family);
    }
    bool Connected(DeviceFamily family) const override {
        // const_cast only lets the const query reuse Device, which changes no state.
        return const_cast<FakeDeviceConnections*>(this)->Device(family) != nullptr;
    }
    LightingDevice* Device(DeviceFamily family) override {
        switch (family) {
            // Gen2 and Gen2Entry both key off hidFamily, so at most one of them is connected.
            case DeviceFamily::Gen2: return hidFamily == family ? &gen2 : nullptr;
            case DeviceFamily::Gen2Entry: return hidFamily == family ? &gen2Entry : nullptr;
            case DeviceFamily::Gen2Mid: return gen2MidOpen ? &gen2Mid : nullptr;
            case DeviceFamily::TV520: return tv520Open ? &tv520 : nullptr;
            case DeviceFamily::MK470: return micOpen ? &mic : nullptr;
        }
        return nullptr;
    }
    std::uint32_t BridgeHandle(DeviceFamily family) const override {
        // A fixed nonzero handle while Gen2Mid is open, 0 otherwise.
        return family == DeviceFamily::Gen2Mid && gen2MidOpen ? 7 : 0;
    }
    std::vector<PresentDevice> FindPresent(DeviceRoute) override { return {}; }  // the model never lists
    bool Gen2MidBleOn() override { return bleOn; }
    // Turns the mic double off as a side effect, recording "off" even when the mic is not
    // connected, and answers micOffAnswer.
    std::optional<std::uint8_t> MicSwitchOff() override {
        mic.SetLEDOff();
        return micOffAnswer;
    }

    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void ClearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    RecordingDevice gen2, gen2Entry, gen2Mid, tv520, mic;
    std::optional<DeviceFamily> hidFamily;
    bool gen2MidOpen = false, tv520Open = false, micOpen = false;
    bool plainBound = true, eneReady = true, micReady = true, bleOn = false;
    bool failOpen = false, failMic = false, failDisconnect = false;
    std::optional<std::uint8_t> micOffAnswer = 4;
    // Called with each release line before it reaches Calls, on the releasing thread, so the hook
    // sees Calls without that line yet.
    std::function<void(const std::string&)> onRelease;

private:
    static std::string Hex(std::uint16_t v) {
        char t[8];
        std::snprintf(t, sizeof t, "%04x", v);
        return t;
    }
    void Log(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    void Released(const std::string& call) {
        if (onRelease) onRelease(call);
        Log(call);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class RecordingNotifier final : public Notifier {
public:
    // Keeps text and caption apart in two parallel lists, index for index.
    void Notify(std::string_view text, std::string_view caption) override {
        notices.emplace_back(text);
        captions.emplace_back(caption);
    }
    std::vector<std::string> notices, captions;
};

class RecordingHost final : public WindowHost {
public:
    void RequestRedraw() override { ++redraws; }
    // Only the latest period is kept; stopping clears the flag but leaves the period as it was.
    void StartMicPollTimer(std::chrono::milliseconds period) override {
        timerRunning = true;
        timerPeriod = period;
    }
    void StopMicPollTimer() override { timerRunning = false; }
    int redraws = 0;
    bool timerRunning = false;
    std::chrono::milliseconds timerPeriod{0};
};

// The service's half of the handshake: whenever the delay event is set, it
// answers with the finish event (as the service does while no music runs)
// and resets the delay event.
class FakeServiceSide {
public:
    // Initializers run in declaration order and thread_ is declared last, so both events exist
    // before Run starts.
    explicit FakeServiceSide(NamedObjects& objects)
        : delay_(objects.CreateEvent("Global\\waitleddelayevent", true, false, nullptr)),
          finish_(objects.CreateEvent("Global\\waitledfinishevent", true, false, nullptr)),
          thread_([this] { Run(); }) {}
    ~FakeServiceSide() {
        // stop_ is set before the delay event, so the woken thread sees it and exits without
        // answering; join then waits for that exit.
        stop_ = true;
        delay_->Set();
        thread_.join();
    }
    int Answers() const { return answers_.load(); }

private:
    void Run() {
        while (!stop_.load()) {
            // Any wait result other than Signaled ends the loop.
            if (delay_->Wait(std::chrono::milliseconds(-1)) != WaitResult::Signaled) break;
            // Reset at once, so the next wait blocks until the UI sets the event again.
            delay_->Reset();
            if (stop_.load()) break;
            ++answers_;  // counted first: the UI's wait ends the moment the event is set
            finish_->Set();
        }
    }
    std::unique_ptr<NamedEvent> delay_, finish_;
    std::atomic<bool> stop_{false};
    std::atomic<int> answers_{0};
    std::thread thread_;
};

}  // namespace ovra::test
