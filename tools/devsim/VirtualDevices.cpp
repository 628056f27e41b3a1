/*
 * Builds every virtual device on one shared umockdev testbed and plays plug and unplug events on
 * them. From the options, Devices sets up either a bridge headset on usbfs or a Gen2 HID headset
 * on a hidraw node, and optionally the microphone on another hidraw node. The Gen2 headset reports
 * what it shows through its own callback. The bridge headset and the microphone are polled by
 * ShowsWatcher threads, which read bridge_ under bridgeMutex_ and read micPlugged_ atomically.
 * Plugging is serialised on mutex_, and Create returns null when the bridge host did not come up.
 */
#include "tools/devsim/VirtualDevices.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "sim/bridge_chip/UsbfsHost.h"
#include "sim/hid/Gen2HeadsetModel.h"
#include "sim/i2c_devices/BridgeHeadsetModels.h"
#include "sim/mic/MicrophoneModel.h"
#include "sim/umockdev/UmockdevHidHost.h"
#include "sim/umockdev/UsbTestbed.h"
#include "tools/devsim/DeviceDescriptions.h"
#include "tools/devsim/ShowsWatcher.h"

namespace ovra::devsim {
namespace {

constexpr const char* kHeadset = "headset";
constexpr const char* kMic = "mic";

// The microphone's animation runs on a clock of its own, a little slower than
// the headset's 20 ms per frame, and was switched on at another moment: left
// alone, the two animations drift apart as two real devices do, which is what
// keeping their frames in step is for.
constexpr std::chrono::milliseconds kMicFramePeriod{21};
// The value written into the microphone's frame register before its counter starts running.
constexpr std::uint8_t kMicFirstFrame = 128;

// Any device other than Headset maps to "microphone", EventDevice::None included.
const char* NameOf(EventDevice device) { return device == EventDevice::Headset ? "headset" : "microphone"; }

// A bridge-attached headset as it comes out of the box or back on the bus:
// the bridge chip with the headset's I2C devices behind it. Nothing of it
// outlives a re-plug (the chip and the headset's controllers run on the bus's
// power).
class BridgeHeadset {
public:
    // Both model sets are members, but only the family's own set is attached to the chip. Any
    // family other than Gen2Mid takes the TV520 branch. chip_ is declared last, so it is destroyed
    // before the models it points to.
    explicit BridgeHeadset(HeadsetChoice family) : family_(family) {
        sim::BridgeChipConfig config;
        if (family == HeadsetChoice::Gen2Mid) {
            config.productId = sim::Gen2MidHeadsetModel::kProductId;
            chip_ = std::make_unique<sim::BridgeChipModel>(config);
            chip_->AttachI2c(sim::Gen2MidRegisterModel::kAddress, &gen2mid_.registers);
            chip_->AttachI2c(sim::DspWindowModel::kAddress, &gen2mid_.dsp);
        } else {
            config.productId = sim::Tv520HeadsetModel::kProductId;
            chip_ = std::make_unique<sim::BridgeChipModel>(config);
            chip_->AttachI2c(sim::EneControllerModel::kFirstAddress, &tv520_.first);
            chip_->AttachI2c(sim::EneControllerModel::kSecondAddress, &tv520_.second);
        }
    }
    sim::BridgeChipModel& Chip() { return *chip_; }
    std::string Describe() const {
        // Reads the same family's models that the constructor attached.
        return family_ == HeadsetChoice::Gen2Mid ? DescribeGen2Mid(gen2mid_.registers) : DescribeTv520(tv520_);
    }

private:
    HeadsetChoice family_;
    sim::Gen2MidHeadsetModel gen2mid_;
    sim::Tv520HeadsetModel tv520_;
    std::unique_ptr<sim::BridgeChipModel> chip_;
};

// Every device on one testbed: a Gen2 headset and the microphone on hidraw
// nodes, a bridge-attached headset (Gen2Mid, TV520) on usbfs.
class Devices final : public VirtualDevices {
public:
    // lines_, bed_ and hid_ are declared in this order, so the testbed exists before hid_ is built
    // on it.
    Devices(const Options& options, DeviceLines& lines, Clock& clock)
        : lines_(lines), bed_(std::make_shared<sim::UsbTestbed>()), hid_(bed_, {}) {
        if (IsBridgeHeadset(options.headset)) {
            bridgeFamily_ = options.headset;
            bridge_ = std::make_unique<BridgeHeadset>(options.headset);
            // Whether this host came up is what Ok(), and so Create, checks.
            bridgeHost_ = std::make_unique<sim::UsbfsHost>(bed_, bridge_->Chip(), sim::UsbfsHost::Options{});
            const auto& config = bridge_->Chip().Config();
            char ids[16];
            // Two zero-padded hex ids joined by a colon, e.g. 0x12 and 0x3a4 give "0012:03a4".
            // That is 9 characters plus the terminator, well within the 16.
            std::snprintf(ids, sizeof ids, "%04x:%04x", config.vendorId, config.productId);
            lines.Note(std::string(options.headset == HeadsetChoice::Gen2Mid ? "Gen2Mid" : "TV520") + " headset " +
                       ids + " behind the bridge chip at " + bridgeHost_->DeviceNode());
            // The lock is needed because SetBridgePlugged resets or replaces bridge_ from another
            // thread. While bridge_ is null, the line shows the unplugged text.
            bridgeWatcher_ = std::make_unique<ShowsWatcher>(lines, kHeadset, [this] {
                std::lock_guard lock(bridgeMutex_);
                return bridge_ ? bridge_->Describe() : DescribeUnplugged();
            });
        } else if (options.headset != HeadsetChoice::None) {
            // Gen2Entry and Gen2AltIds have their own configs; any other non-bridge choice gets
            // the plain Gen2 config.
            const sim::Gen2HeadsetConfig config = options.headset == HeadsetChoice::Gen2Entry    ? sim::Gen2EntryConfig()
                                                  : options.headset == HeadsetChoice::Gen2AltIds ? sim::Gen2SecondIdConfig()
                                                                                                 : sim::Gen2Config();
            gen2_ = std::make_shared<sim::Gen2HeadsetModel>(config, clock);
            // Captures a raw model pointer; the model stays alive through gen2_ and
            // headset_.model, both of which share it.
            gen2_->OnShowsChanged([&lines, model = gen2_.get()](const sim::HeadsetShows& shows) {
                lines.Show(kHeadset, sim::Describe(shows), model->FrameCounter());
            });
            headset_.model = gen2_;
            headset_.id = hid_.AddDevice(headset_.model);
            char ids[16];
            std::snprintf(ids, sizeof ids, "%04x:%04x", config.vendorId, config.productId);
            lines.Note(std::string(options.headset == HeadsetChoice::Gen2Entry ? "Gen2Entry" : "Gen2") + " headset " +
                       ids + " at " + hid_.Node(headset_.id));
            // Puts the headset's current state on its line right away.
            ShowGen2();
        }
        if (options.microphone) {
            mic_ = std::make_shared<sim::MicrophoneModel>();
            micSlot_.model = mic_;
            micSlot_.id = hid_.AddDevice(mic_);
            lines.Note("MK470 microphone 0b05:1842 at " + hid_.Node(micSlot_.id));
            // The description reader checks micPlugged_, which SetPlugged changes on another
            // thread. The frame reader keeps its own shared reference to the model.
            micWatcher_ = std::make_unique<ShowsWatcher>(
                lines, kMic,
                [this, mic = mic_] { return micPlugged_ ? DescribeMicrophone(*mic) : DescribeUnplugged(); },
                [mic = mic_] { return int{mic->Register(sim::MicrophoneModel::kFrameRead)}; });
            // Set before the counter runs, so the microphone's animation starts from
            // kMicFirstFrame.
            mic_->SetRegister(sim::MicrophoneModel::kFrameRead, kMicFirstFrame);
            mic_->RunFrameCounter(clock, kMicFramePeriod);
            mic_->OnFrameWritten([this](std::uint8_t) { NoteFrames(); });
        }
        // With both callbacks in place, a host write to either frame counter reports both counters
        // in one note.
        if (gen2_) gen2_->OnFrameWritten([this](std::uint8_t) { NoteFrames(); });
    }
    // Stops both watcher threads first, each showing its device once more, while everything they
    // read is still alive.
    ~Devices() override {
        micWatcher_.reset();
        bridgeWatcher_.reset();
    }

    // Only the bridge setup can fail; without a bridge host this is always true.
    bool Ok() const { return !bridgeHost_ || bridgeHost_->Ok(); }
    std::string RootDir() const override { return bed_->RootDir(); }
    bool CanReplug(EventDevice device) const override {
        // A bridge headset can always be re-plugged. Otherwise a model must be in the slot; e.g.
        // Mic with no microphone gives false.
        if (device == EventDevice::Headset && bridgeHost_) return true;
        return Slot(device).model != nullptr;
    }

    void SetPlugged(EventDevice device, bool plugged) override {
        std::lock_guard lock(mutex_);
        // Delegates with mutex_ still held, as SetBridgePlugged expects.
        if (device == EventDevice::Headset && bridgeHost_) return SetBridgePlugged(plugged);
        Device& slot = Slot(device);
        if (!slot.model) return;
        const std::string name = NameOf(device);
        // Asking for the state the device already has only adds a note.
        if (hid_.IsPresent(slot.id) == plugged) {
            lines_.Note(name + (plugged ? " is plugged in already" : " is unplugged already"));
        } else if (plugged) {
            // Re-adding yields a new id, which replaces the old one in the slot, and its node is
            // looked up afresh.
            slot.id = hid_.AddDevice(slot.model);
            lines_.Note(name + " plugged in at " + hid_.Node(slot.id));
            // The microphone's line follows through its watcher reading micPlugged_. The Gen2
            // headset is not polled, so its line is set directly.
            if (device == EventDevice::Mic) micPlugged_ = true;
            else ShowGen2();
        } else {
            hid_.RemoveDevice(slot.id);
            lines_.Note(name + " unplugged");
            if (device == EventDevice::Mic) micPlugged_ = false;
            else lines_.Show(kHeadset, DescribeUnplugged());
        }
    }

    // Reads the state under mutex_ and releases it before SetPlugged locks it again, because
    // std::mutex is not recursive. If another caller changes the state in between, SetPlugged only
    // notes that the device already is so.
    void Toggle(EventDevice device) override {
        bool present;
        {
            std::lock_guard lock(mutex_);
            if (device == EventDevice::Headset && bridgeHost_) {
                present = bridgeHost_->Plugged();
            } else {
                const Device& slot = Slot(device);
                if (!slot.model) return;
                present = hid_.IsPresent(slot.id);
            }
        }
        SetPlugged(device, !present);
    }

private:
    // With mutex_ held.
    void SetBridgePlugged(bool plugged) {
        if (bridgeHost_->Plugged() == plugged) {
            lines_.Note(std::string("headset") + (plugged ? " is plugged in already" : " is unplugged already"));
            return;
        }
        if (!plugged) {
            // The host is unplugged before bridge_ is released under bridgeMutex_, so the watcher
            // never reads a destroyed headset; from then on it shows the unplugged text.
            bridgeHost_->Unplug();
            std::lock_guard lock(bridgeMutex_);
            bridge_.reset();  // the host answers nothing from it any more
            lines_.Note("headset unplugged");
            return;
        }
        // The fresh headset is built outside bridgeMutex_ and swapped in only after Plug accepts
        // it. On refusal it is destroyed and bridge_ stays null, so the headset stays unplugged.
        auto fresh = std::make_unique<BridgeHeadset>(bridgeFamily_);
        if (!bridgeHost_->Plug(fresh->Chip())) {
            lines_.Note("headset could not be plugged in again: the testbed refused the device");
            return;
        }
        {
            std::lock_guard lock(bridgeMutex_);
            bridge_ = std::move(fresh);
        }
        lines_.Note("headset plugged in at " + bridgeHost_->DeviceNode());
    }

    // Dereferences gen2_; it is reached only on Gen2 paths, where gen2_ is set.
    void ShowGen2() { lines_.Show(kHeadset, sim::Describe(gen2_->Shows()), gen2_->FrameCounter()); }

    // A host set a frame counter: where both animations stand now, e.g.
    // "frames headset=120 mic=120".
    void NoteFrames() {
        // Only the devices that exist are listed, e.g. "frames mic=130" when there is no Gen2
        // headset.
        std::string text = "frames";
        if (gen2_) text += " headset=" + std::to_string(gen2_->FrameCounter());
        if (mic_) text += " mic=" + std::to_string(mic_->Register(sim::MicrophoneModel::kFrameRead));
        lines_.Note(text);
    }

    struct Device {
        std::shared_ptr<sim::HidDeviceModel> model;
        // -1 until the device is first added to hid_.
        sim::UmockdevHidHost::DeviceId id = -1;
    };
    // Any device other than Headset, None included, selects the microphone slot.
    Device& Slot(EventDevice device) { return device == EventDevice::Headset ? headset_ : micSlot_; }
    const Device& Slot(EventDevice device) const { return device == EventDevice::Headset ? headset_ : micSlot_; }

    DeviceLines& lines_;
    std::shared_ptr<sim::UsbTestbed> bed_;
    sim::UmockdevHidHost hid_;
    std::mutex mutex_;  // plugging
    std::shared_ptr<sim::Gen2HeadsetModel> gen2_;
    Device headset_;
    Device micSlot_;
    std::shared_ptr<sim::MicrophoneModel> mic_;
    // Starts true because the constructor adds the microphone. It is atomic because the watcher
    // thread reads it.
    std::atomic<bool> micPlugged_{true};
    std::unique_ptr<ShowsWatcher> micWatcher_;

    HeadsetChoice bridgeFamily_ = HeadsetChoice::None;
    std::mutex bridgeMutex_;  // bridge_, for the watcher
    std::unique_ptr<BridgeHeadset> bridge_;  // null while unplugged
    std::unique_ptr<sim::UsbfsHost> bridgeHost_;
    std::unique_ptr<ShowsWatcher> bridgeWatcher_;
};

}  // namespace

// Construction itself always succeeds; only the bridge host's state decides between the devices
// and null.
std::unique_ptr<VirtualDevices> VirtualDevices::Create(const Options& options, DeviceLines& lines, Clock& clock,
                                                       std::string& error) {
    auto devices = std::make_unique<Devices>(options, lines, clock);
    if (!devices->Ok()) {
        error = "the bridge chip could not be set up behind umockdev";
        return nullptr;
    }
    return devices;
}

}  // namespace ovra::devsim
