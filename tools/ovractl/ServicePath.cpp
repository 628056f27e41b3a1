/*
 * Implements the live service path over the service's window, the settings store and a release
 * handshake. Running needs the window and the handshake events. Store saves a SyncStatus naming
 * only this family, then the choice for the target its kind selects. DrivesMusic reads that target
 * back; the handshake calls pass straight through.
 */
#include "tools/ovractl/ServicePath.h"

#include "settings/HandshakeNames.h"
#include "settings/SyncStatus.h"

namespace ovra::ovractl {
namespace {

SettingsTarget TargetOf(DeviceFamily family) {
    return CatalogEntry(family).kind == DeviceKind::Microphone ? kMicTarget : kHeadsetTarget;
}

}  // namespace

LiveServicePath::LiveServicePath(WindowBus& windows, Registry& registry, NamedObjects& objects, Clock& clock)
    : windows_(windows), store_(registry), handshake_(objects, clock) {}

bool LiveServicePath::Running() {
    // The window is checked first, so the events are created only when the window exists.
    return windows_.FindWindow(kServiceWindowTitle).has_value() && (handshake_.Ready() || handshake_.CreateEvents());
}

void LiveServicePath::Store(DeviceFamily family, const LightingSetting& setting) {
    // As the window stores a choice for the one selected device, the sync box
    // not ticked.
    ConnectedFamilies connected;
    // Only this family's flag is set, so the sync status names that one device.
    connected.gen2 = family == DeviceFamily::Gen2;
    connected.gen2Entry = family == DeviceFamily::Gen2Entry;
    connected.gen2Mid = family == DeviceFamily::Gen2Mid;
    connected.tv520 = family == DeviceFamily::TV520;
    connected.mk470 = family == DeviceFamily::MK470;
    const bool mic = CatalogEntry(family).kind == DeviceKind::Microphone;
    store_.SaveSyncStatus(
        ComputeSyncStatus(connected, false, mic ? SelectedDevice::Microphone : SelectedDevice::Headset));
    store_.StoreChoice(TargetOf(family), setting);
}

bool LiveServicePath::DrivesMusic(DeviceFamily family) {
    const SettingsTarget target = TargetOf(family);
    // Music stored with the switch at 0 does not count as driven.
    return store_.LoadLEDServiceBehavior(target) == static_cast<std::uint32_t>(LightingEffect::Music) &&
           store_.LoadLEDSwitch(target) != 0;
}

bool LiveServicePath::RequestRelease() { return handshake_.RequestRelease(); }

}  // namespace ovra::ovractl
