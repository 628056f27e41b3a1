/*
 * Finds HID headsets by matching each enumerated device's USB ids against the catalogue, and opens
 * one as a LightingDevice. Find keeps only ids whose catalogue family takes the HID route. Open
 * builds its own HidControl on the same enumerator, opens the first present device with those ids
 * and starts its read thread. It then gives that transport to a connection object that closes it
 * on destruction. Mode codes become effects through the shared HID mapping, whatever the family.
 */
#include "tools/ovractl/HidFamilyProvider.h"

#include <algorithm>

#include "device_access/HidControl.h"
#include "device_access/HidHeadset.h"

namespace ovra::ovractl {
namespace {

// A headset connection that owns its transport: open on creation, closed
// (reader thread joined) on destruction.
class HidHeadsetConnection final : public LightingDevice {
public:
    // hid_ is declared before headset_, so it is already set when headset_ is built from *hid_;
    // swapping the two fields would hand the headset an empty pointer.
    HidHeadsetConnection(DeviceFamily family, std::unique_ptr<HidControl> hid, Clock& clock,
                         DebugLog& log)
        : hid_(std::move(hid)), headset_(family, *hid_, clock, log) {}
    // The body runs before any member is destroyed: the device is closed first, then headset_
    // goes, and hid_ frees the HidControl that headset_ referred to last of all.
    ~HidHeadsetConnection() override { hid_->CloseDevice(); }

    // Every call is passed straight to the HidHeadset; the connection adds only ownership of the
    // transport.
    DeviceFamily Family() const override { return headset_.Family(); }
    bool SetLEDEffect(LightingEffect effect, const Colour& colour) override {
        return headset_.SetLEDEffect(effect, colour);
    }
    bool SetLEDOff() override { return headset_.SetLEDOff(); }
    bool SetLEDFrame(std::uint8_t frame) override { return headset_.SetLEDFrame(frame); }
    std::optional<std::uint8_t> GetLEDFrame() override { return headset_.GetLEDFrame(); }
    std::optional<DeviceLightingState> GetLEDSetting() override { return headset_.GetLEDSetting(); }
    bool WriteColour(const Colour& colour) override { return headset_.WriteColour(colour); }

private:
    std::unique_ptr<HidControl> hid_;
    HidHeadset headset_;
};

}  // namespace

std::optional<DeviceFamily> HidHeadsetFamily(UsbId id) {
    const auto product = ProductOfUsbId(id);
    // Unknown ids and ids of families on another route both give no family, so Find skips them.
    if (!product || CatalogEntry(product->family).route != DeviceRoute::Hid) return std::nullopt;
    return product->family;
}

HidFamilyProvider::HidFamilyProvider(HidEnumerator& enumerator, Clock& clock, DebugLog& log)
    : enumerator_(enumerator), clock_(clock), log_(log) {}

std::vector<FoundDevice> HidFamilyProvider::Find() {
    std::vector<FoundDevice> found;
    for (const HidDeviceInfo& info : enumerator_.Enumerate()) {
        const UsbId id{info.vendorId, info.productId};
        // Open connects by ids alone, so the node recorded here is only reported, not used to
        // reach the device.
        if (auto family = HidHeadsetFamily(id))
            found.push_back({*family, id, info.node, DeviceKind::Headset});
    }
    return found;
}

std::unique_ptr<LightingDevice> HidFamilyProvider::Open(const FoundDevice& device) {
    // A fresh HidControl for each Open, so each returned connection owns its transport; when the
    // open fails, the unique_ptr frees it.
    auto hid = std::make_unique<HidControl>(enumerator_, log_);
    // The first present device with these ids, as the programs connect.
    if (!hid->OpenDevice(device.id.vendor, device.id.product)) return nullptr;
    // The reader starts only after a successful open, and the connection's destructor is what
    // stops it.
    hid->StartReadThread();
    return std::make_unique<HidHeadsetConnection>(device.family, std::move(hid), clock_, log_);
}

std::optional<LightingEffect> HidFamilyProvider::EffectFromMode(DeviceFamily,
                                                                std::uint8_t mode) const {
    // The family argument is ignored: every HID family shares one mode mapping.
    return HidHeadsetEffectFromMode(mode);
}

}  // namespace ovra::ovractl
