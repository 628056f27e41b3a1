#include "tools/devsim/VirtualDevices.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "sim/bridge_chip/UsbfsHost.h"
#include "sim/hid/Gen2HeadsetModel.h"
#include "sim/i2c_devices/BridgeHeadsetModels.h"
#include "sim/mic/MicrophoneModel.h"
#include "sim/umockdev/UmockdevHidHost.h"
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
constexpr std::uint8_t kMicFirstFrame = 128;

// The Gen2 headsets and the microphone on hidraw nodes.
class HidDevices final : public VirtualDevices {
public:
    HidDevices(const Options& options, DeviceLines& lines, Clock& clock) : lines_(lines) {
        if (options.headset != HeadsetChoice::None) {
            const sim::Gen2HeadsetConfig config = options.headset == HeadsetChoice::Gen2Entry    ? sim::Gen2EntryConfig()
                                                  : options.headset == HeadsetChoice::Gen2AltIds ? sim::Gen2SecondIdConfig()
                                                                                                 : sim::Gen2Config();
            gen2_ = std::make_shared<sim::Gen2HeadsetModel>(config, clock);
            gen2_->OnShowsChanged([&lines, model = gen2_.get()](const sim::HeadsetShows& shows) {
                lines.Show(kHeadset, sim::Describe(shows), model->FrameCounter());
            });
            headset_.model = gen2_;
            headset_.id = host_.AddDevice(headset_.model);
            char ids[16];
            std::snprintf(ids, sizeof ids, "%04x:%04x", config.vendorId, config.productId);
            lines.Note(std::string(options.headset == HeadsetChoice::Gen2Entry ? "Gen2Entry" : "Gen2") + " headset " +
                       ids + " at " + host_.Node(headset_.id));
            lines.Show(kHeadset, sim::Describe(gen2_->Shows()), gen2_->FrameCounter());
        }
        if (options.microphone) {
            mic_ = std::make_shared<sim::MicrophoneModel>();
            micSlot_.model = mic_;
            micSlot_.id = host_.AddDevice(mic_);
            lines.Note("MK470 microphone 0b05:1842 at " + host_.Node(micSlot_.id));
            micWatcher_ = std::make_unique<ShowsWatcher>(
                lines, kMic, [mic = mic_] { return DescribeMicrophone(*mic); },
                [mic = mic_] { return int{mic->Register(sim::MicrophoneModel::kFrameRead)}; });
            mic_->SetRegister(sim::MicrophoneModel::kFrameRead, kMicFirstFrame);
            mic_->RunFrameCounter(clock, kMicFramePeriod);
            mic_->OnFrameWritten([this](std::uint8_t) { NoteFrames(); });
        }
        if (gen2_) gen2_->OnFrameWritten([this](std::uint8_t) { NoteFrames(); });
    }
    ~HidDevices() override { micWatcher_.reset(); }

    std::string RootDir() const override { return host_.RootDir(); }
    bool CanReplug(EventDevice device) const override { return Slot(device).model != nullptr; }

    void SetPlugged(EventDevice device, bool plugged) override {
        std::lock_guard lock(mutex_);
        Device& slot = Slot(device);
        if (!slot.model) return;
        const char* name = device == EventDevice::Headset ? "headset" : "microphone";
        if (host_.IsPresent(slot.id) == plugged) {
            lines_.Note(std::string(name) + (plugged ? " is plugged in already" : " is unplugged already"));
        } else if (plugged) {
            slot.id = host_.AddDevice(slot.model);
            lines_.Note(std::string(name) + " plugged in at " + host_.Node(slot.id));
        } else {
            host_.RemoveDevice(slot.id);
            lines_.Note(std::string(name) + " unplugged");
        }
    }

    void Toggle(EventDevice device) override {
        bool present;
        {
            std::lock_guard lock(mutex_);
            const Device& slot = Slot(device);
            if (!slot.model) return;
            present = host_.IsPresent(slot.id);
        }
        SetPlugged(device, !present);
    }

private:
    // A host set a frame counter: where both animations stand now, e.g.
    // "frames headset=120 mic=120".
    void NoteFrames() {
        std::string text = "frames";
        if (gen2_) text += " headset=" + std::to_string(gen2_->FrameCounter());
        if (mic_) text += " mic=" + std::to_string(mic_->Register(sim::MicrophoneModel::kFrameRead));
        lines_.Note(text);
    }

    struct Device {
        std::shared_ptr<sim::HidDeviceModel> model;
        sim::UmockdevHidHost::DeviceId id = -1;
    };
    Device& Slot(EventDevice device) { return device == EventDevice::Headset ? headset_ : micSlot_; }
    const Device& Slot(EventDevice device) const { return device == EventDevice::Headset ? headset_ : micSlot_; }

    DeviceLines& lines_;
    sim::UmockdevHidHost host_;
    std::mutex mutex_;
    std::shared_ptr<sim::Gen2HeadsetModel> gen2_;
    Device headset_;
    Device micSlot_;
    std::shared_ptr<sim::MicrophoneModel> mic_;
    std::unique_ptr<ShowsWatcher> micWatcher_;
};

// A bridge-attached headset: the bridge chip as a usbfs device, with the
// headset's I2C devices behind it.
class BridgeDevices final : public VirtualDevices {
public:
    BridgeDevices(HeadsetChoice headset, DeviceLines& lines) {
        sim::BridgeChipConfig config;
        if (headset == HeadsetChoice::Gen2Mid) {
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
        host_ = std::make_unique<sim::UsbfsHost>(*chip_);
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x:%04x", config.vendorId, config.productId);
        lines.Note(std::string(headset == HeadsetChoice::Gen2Mid ? "Gen2Mid" : "TV520") + " headset " + ids +
                   " behind the bridge chip at " + host_->DeviceNode());
        if (headset == HeadsetChoice::Gen2Mid)
            watcher_ = std::make_unique<ShowsWatcher>(lines, kHeadset, [this] { return DescribeGen2Mid(gen2mid_.registers); });
        else
            watcher_ = std::make_unique<ShowsWatcher>(lines, kHeadset, [this] { return DescribeTv520(tv520_); });
    }
    ~BridgeDevices() override { watcher_.reset(); }

    bool Ok() const { return host_->Ok(); }
    std::string RootDir() const override { return host_->RootDir(); }
    bool CanReplug(EventDevice) const override { return false; }
    void SetPlugged(EventDevice, bool) override {}
    void Toggle(EventDevice) override {}

private:
    sim::Gen2MidHeadsetModel gen2mid_;
    sim::Tv520HeadsetModel tv520_;
    std::unique_ptr<sim::BridgeChipModel> chip_;
    std::unique_ptr<sim::UsbfsHost> host_;
    std::unique_ptr<ShowsWatcher> watcher_;
};

}  // namespace

std::unique_ptr<VirtualDevices> VirtualDevices::Create(const Options& options, DeviceLines& lines, Clock& clock,
                                                       std::string& error) {
    if (!IsBridgeHeadset(options.headset)) return std::make_unique<HidDevices>(options, lines, clock);
    if (options.microphone) {
        // The two testbeds (hidraw and usbfs) cannot share one process yet.
        error = "--mic cannot be combined with a bridge headset (gen2mid, tv520) yet";
        return nullptr;
    }
    auto devices = std::make_unique<BridgeDevices>(options.headset, lines);
    if (!devices->Ok()) {
        error = "the bridge chip could not be set up behind umockdev";
        return nullptr;
    }
    return devices;
}

}  // namespace ovra::devsim
