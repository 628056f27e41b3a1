/*
 * Carries out the service's device work over one DeviceConnections, picking families by the
 * SyncStatus bits. Per-family state lives in shown_ and cameIn_, both indexed by IndexOf.
 * ConnectDevices marks a family that connects after the first pass as needing the music effect,
 * and WriteColour uses that mark and the last bytes shown to decide what to send. ReleaseDevices
 * and GiveUpAll clear all of it through ForgetShown, because the window sets the effects itself
 * afterwards.
 */
#include "service/devices/ServiceDeviceKinds.h"

#include "device_access/ColourBytes.h"
#include "lighting/LightingEffect.h"
#include "settings/SettingsLayout.h"

namespace ovra::service {

// The second product is tried only when the first fails.
void ServiceDeviceKinds::ConnectGen2() {
    const FamilyEntry& gen2 = CatalogEntry(DeviceFamily::Gen2);
    // The headset's first identity, then its second one.
    if (connections_.Connect(gen2.Product(0))) {
        log_.Write("Service: Headset start success!!\n");
        return;
    }
    log_.Write("Service: Headset start failed!!\n");
    log_.Write(connections_.Connect(gen2.Product(1)) ? "Service2: Headset start success!!\n"
                                                     : "Service2: Headset start failed!!\n");
}

// Any family not listed, Gen2 among them, gets slot 0, matching the order of shown_ and cameIn_.
std::size_t ServiceDeviceKinds::IndexOf(DeviceFamily family) {
    switch (family) {
        case DeviceFamily::MK470: return 1;
        case DeviceFamily::Gen2Mid: return 2;
        case DeviceFamily::TV520: return 3;
        default: return 0;
    }
}

// The window sets every device's effect itself after a release.
void ServiceDeviceKinds::ForgetShown() {
    shown_ = {};
    cameIn_ = {};
    firstPassDone_ = false;
}

void ServiceDeviceKinds::ConnectDevices(std::uint32_t sync) {
    // The reset and the mark happen before the connect is tried, so a family that fails to connect
    // is wanted again on the next pass.
    auto wanted = [&](std::uint32_t bit, DeviceFamily family) {
        if ((sync & bit) == 0 || connections_.Connected(family)) return false;
        ShownOn(family) = {};  // a new connection: nothing known about what it shows
        cameIn_[IndexOf(family)] = firstPassDone_;
        return true;
    };
    if (wanted(kSyncGen2, DeviceFamily::Gen2)) ConnectGen2();
    if (wanted(kSyncMK470, DeviceFamily::MK470)) {
        log_.Write(connections_.Connect(CatalogEntry(DeviceFamily::MK470).Product())
                       ? "\nService: Connect Mic OK!!\n"
                       : "\nService: Connect Mic failed!!\n");
    }
    // With the library not ready no connect is tried and nothing is logged.
    if (wanted(kSyncGen2Mid, DeviceFamily::Gen2Mid) && connections_.LibraryReady(DeviceFamily::Gen2Mid) &&
        connections_.Connect(CatalogEntry(DeviceFamily::Gen2Mid).Product())) {
        log_.Write("\nService: Headset_BLE open success\n");
    }
    if (wanted(kSyncTV520, DeviceFamily::TV520)) {
        if (!connections_.LibraryReady(DeviceFamily::TV520))
            log_.Write("\nInit ENE DLL Failed!\n");
        else if (connections_.Connect(CatalogEntry(DeviceFamily::TV520).Product()))
            log_.Write("\nENE Connect ok!\n");
    }
    // Set only after every kind was tried, so all kinds that connect in the same first pass count
    // as already set by the window.
    firstPassDone_ = true;
}

// If two headset families are connected, only the first in this order is released by one call.
void ServiceDeviceKinds::ReleaseDevices() {
    // The window may write any device from now on.
    ForgetShown();
    // One headset family per call, in this order.
    if (connections_.Connected(DeviceFamily::Gen2)) {
        connections_.Release(DeviceFamily::Gen2);
        log_.Write("Disconnect Headset OK!!\n");
    } else if (connections_.Connected(DeviceFamily::Gen2Mid)) {
        connections_.Release(DeviceFamily::Gen2Mid);
    } else if (connections_.Connected(DeviceFamily::TV520)) {
        connections_.Release(DeviceFamily::TV520);
    }
    if (connections_.Connected(DeviceFamily::MK470) && connections_.Release(DeviceFamily::MK470))
        log_.Write("Disconnect Mic OK!!\n");
}

bool ServiceDeviceKinds::WriteColour(DeviceFamily family, const Colour& colour) {
    LightingDevice* device = connections_.Device(family);
    Shown& shown = ShownOn(family);
    const std::array<std::uint8_t, 3> bytes = {ColourComponentToDeviceByte(colour.red),
                                               ColourComponentToDeviceByte(colour.green),
                                               ColourComponentToDeviceByte(colour.blue)};
    // Example: after a write unchangedPasses is 0; identical bytes on passes 1 to 9 are skipped,
    // and on the tenth the count reaches 10, so the colour is written again, once a second at 100
    // ms a pass. No device never skips.
    if (device && shown.known && shown.bytes == bytes && ++shown.unchangedPasses < kUnchangedRewriteEvery)
        return true;
    bool& cameIn = cameIn_[IndexOf(family)];
    // A failed effect change skips the colour write and goes to the failure path; cameIn stays set
    // until both succeed.
    if (device && (!cameIn || device->SetLEDEffect(LightingEffect::Music, colour)) && device->WriteColour(colour)) {
        shown = {true, bytes, 0};
        cameIn = false;
        return true;
    }
    // Cleared so the first pass after reconnecting never skips.
    shown = {};
    // Unplugged or failing: let go, so that the next pass connects it again
    // (a device that comes back gets colours within a pass or two).
    if (device) connections_.Release(family);
    return false;
}

void ServiceDeviceKinds::SetDevicesColour(std::uint32_t sync, const Colour& colour) {
    // Only a failed Gen2 write is logged.
    if (sync & kSyncMK470) WriteColour(DeviceFamily::MK470, colour);
    if ((sync & kSyncGen2) && !WriteColour(DeviceFamily::Gen2, colour)) log_.Write("\nWrite EEPROM Fail!!\n");
    if (sync & kSyncGen2Mid) WriteColour(DeviceFamily::Gen2Mid, colour);
    if (sync & kSyncTV520) WriteColour(DeviceFamily::TV520, colour);
}

// Unlike ReleaseDevices, every connected family is handled, MK470 and Gen2 by Release, Gen2Mid and
// TV520 by GiveUp.
void ServiceDeviceKinds::GiveUpAll() {
    ForgetShown();
    if (connections_.Connected(DeviceFamily::MK470) && connections_.Release(DeviceFamily::MK470))
        log_.Write("Disconnect MK470 OK!!\n");
    if (connections_.Connected(DeviceFamily::Gen2)) connections_.Release(DeviceFamily::Gen2);
    if (connections_.Connected(DeviceFamily::Gen2Mid)) connections_.GiveUp(DeviceFamily::Gen2Mid);
    if (connections_.Connected(DeviceFamily::TV520)) connections_.GiveUp(DeviceFamily::TV520);
}

}  // namespace ovra::service
