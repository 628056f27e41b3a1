/*
 * Holds the connection to each supported lighting device family and routes every call by the
 * family's catalog route: HID, a plain bridge library, an ENE bridge library with its
 * Tv520Connection, or a microphone library. Bridge bindings are either passed in through
 * DeviceConnectionParts or loaded on first need, and only once a bridge-attached product shows
 * among the USB audio functions; the microphone binding is likewise passed in or loaded on demand.
 * Connect builds a family's device object and keeps it; Release closes the device but keeps the
 * library, while GiveUp also hands the bridge library back.
 */
#include "device_access/BoundDeviceConnections.h"

#include <cstdio>
#include <mutex>

namespace ovra {
namespace {

std::string FileNameOf(const Module* module) {
    if (module == nullptr) return {};
    const std::string& path = module->Path();
    // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is kept;
    // "/a/b/x.so" gives "x.so".
    return path.substr(path.rfind('/') + 1);
}

std::string WithHandle(std::string fileName, std::uint32_t handle) {
    char text[16];
    // Appends the handle in hex after a colon: "x.so" with handle 26 gives "x.so:1a"; 16 chars
    // hold the colon, eight hex digits and the terminator.
    std::snprintf(text, sizeof text, ":%x", static_cast<unsigned>(handle));
    return fileName + text;
}

}  // namespace

BoundDeviceConnections::BoundDeviceConnections(DeviceConnectionParts parts) : parts_(parts) {
    // If either binding is passed in, both bridge slots count as loaded, so LoadBridgeCopies never
    // loads its own; a Tv520Connection exists only when an ENE binding was given.
    if (parts_.plain != nullptr || parts_.ene != nullptr) {
        plain_.binding = parts_.plain;
        ene_.binding = parts_.ene;
        if (ene_.binding != nullptr) tv520Connection_ = std::make_unique<Tv520Connection>(*ene_.binding);
        bridgeCopiesLoaded_ = true;
    }
}

BoundDeviceConnections::~BoundDeviceConnections() {
    // Devices are released before bridge libraries are given up, and only libraries this object
    // loaded itself are given up.
    if (hidHeadset_) Release(hidHeadset_->Family());
    if (mk470_) Release(DeviceFamily::MK470);
    if (plain_.owned) GiveUpPlain();
    if (ene_.owned) GiveUpEne();
}

// ---- libraries ------------------------------------------------------------

bool BoundDeviceConnections::BridgeProductAttached() {
    for (const auto& node : parts_.usbNodes->ListAudioFunctions())
        if (NamesBridgeAttachedProduct(node.deviceId)) return true;
    return false;
}

void BoundDeviceConnections::LoadBridgeCopies() {
    if (bridgeCopiesLoaded_ || parts_.loader == nullptr) return;
    // Returns without marking anything loaded, so the next LibraryReady checks again; with no
    // usbNodes the check is skipped and the libraries load.
    if (parts_.usbNodes != nullptr && !BridgeProductAttached()) return;  // asked again next time
    plain_.owned = BridgeBinding::Load(*parts_.loader, kPlainBridgeLibrary, false, parts_.log);
    plain_.binding = plain_.owned.get();
    ene_.owned = BridgeBinding::Load(*parts_.loader, kEneBridgeLibrary, true, parts_.log);
    ene_.binding = ene_.owned.get();
    tv520Connection_ = std::make_unique<Tv520Connection>(*ene_.binding);
    bridgeCopiesLoaded_ = true;
}

MicBinding* BoundDeviceConnections::Mic() {
    if (parts_.mic != nullptr) return parts_.mic;
    // While ownedMic_ stays empty, each call tries to load again.
    if (!ownedMic_ && parts_.loader != nullptr) ownedMic_ = MicBinding::Load(*parts_.loader, parts_.log);
    return ownedMic_.get();
}

bool BoundDeviceConnections::LibraryReady(DeviceFamily family) {
    switch (CatalogEntry(family).route) {
        case DeviceRoute::Hid: return true;
        case DeviceRoute::PlainBridge:
            LoadBridgeCopies();
            // A library that was given up stays loaded but is never reported ready again.
            return plain_.binding != nullptr && plain_.binding->Loaded() && !plain_.givenUp;
        case DeviceRoute::EneBridge:
            LoadBridgeCopies();
            return ene_.binding != nullptr && ene_.binding->Loaded() &&
                   ene_.binding->Initialised() && !ene_.givenUp;
        case DeviceRoute::MicLibrary: {
            const MicBinding* mic = Mic();
            return mic != nullptr && mic->Ready();
        }
    }
    return false;
}

// ---- connecting -------------------------------------------------------------

bool BoundDeviceConnections::Connect(const DeviceProduct& product) {
    switch (CatalogEntry(product.family).route) {
        case DeviceRoute::Hid: return ConnectHid(product);
        case DeviceRoute::PlainBridge: return ConnectGen2Mid();
        case DeviceRoute::EneBridge: return ConnectTv520();
        case DeviceRoute::MicLibrary: return ConnectMicrophone();
    }
    return false;
}

bool BoundDeviceConnections::ConnectHid(const DeviceProduct& product) {
    // One HID slot serves every HID family: connecting any HID product drops the previous headset
    // first.
    hidHeadset_.reset();
    if (!parts_.hid.OpenDevice(product.id.vendor, product.id.product)) return false;
    // If the read thread cannot start, the device just opened is closed again.
    if (!parts_.hid.StartReadThread()) {
        parts_.hid.CloseDevice();
        return false;
    }
    hidHeadset_ = std::make_unique<HidHeadset>(product.family, parts_.hid, parts_.clock, parts_.log);
    return true;
}

bool BoundDeviceConnections::ConnectGen2Mid() {
    // An existing device object makes connecting a no-op that succeeds.
    if (gen2Mid_) return true;
    if (!LibraryReady(DeviceFamily::Gen2Mid)) return false;
    const unsigned handle = plain_.binding->OpenPid(ProductIdOf(DeviceFamily::Gen2Mid));
    // A handle of 0 means OpenPid failed.
    if (handle == 0) return false;
    gen2MidHandle_ = handle;
    gen2Mid_ = std::make_unique<Gen2MidHeadset>(*plain_.binding, parts_.clock);
    return true;
}

bool BoundDeviceConnections::ConnectTv520() {
    if (tv520_) return true;
    if (!LibraryReady(DeviceFamily::TV520) || !tv520Connection_->OpenTV520()) return false;
    tv520_ = std::make_unique<Tv520Headset>(*ene_.binding, parts_.clock);
    return true;
}

bool BoundDeviceConnections::ConnectMicrophone() {
    if (mk470_) return true;
    if (!LibraryReady(DeviceFamily::MK470) || !Mic()->ConnectDevice()) return false;
    mk470_ = std::make_unique<Mk470Microphone>(*Mic(), parts_.log);
    return true;
}

// ---- letting go -------------------------------------------------------------

bool BoundDeviceConnections::Release(DeviceFamily family) {
    switch (CatalogEntry(family).route) {
        case DeviceRoute::Hid:
            hidHeadset_.reset();
            parts_.hid.CloseDevice();
            return true;
        case DeviceRoute::PlainBridge:
            if (!gen2Mid_) return true;
            gen2Mid_.reset();
            gen2MidHandle_ = 0;
            {
                std::lock_guard lock(plain_.binding->DeviceLock());
                plain_.binding->Close();
            }
            return true;
        case DeviceRoute::EneBridge:
            if (!tv520_) return true;
            tv520_.reset();
            tv520Connection_->ReleaseTV520();
            return true;
        case DeviceRoute::MicLibrary:
            if (!mk470_) return true;
            // A failed disconnect keeps mk470_ and returns false, so the microphone stays
            // reachable.
            if (!Mic()->DisconnectDevice()) return false;
            mk470_.reset();
            return true;
    }
    return false;
}

void BoundDeviceConnections::GiveUpPlain() {
    gen2Mid_.reset();
    gen2MidHandle_ = 0;
    // The device object and handle are dropped even when the library cannot be given up.
    if (plain_.binding == nullptr || !plain_.binding->Loaded() || plain_.givenUp) return;
    GiveUpGen2MidBinding(*plain_.binding);
    plain_.givenUp = true;
}

void BoundDeviceConnections::GiveUpEne() {
    tv520_.reset();
    if (!tv520Connection_ || ene_.givenUp) return;
    tv520Connection_->GiveUp();
    ene_.givenUp = true;
}

void BoundDeviceConnections::GiveUp(DeviceFamily family) {
    switch (CatalogEntry(family).route) {
        case DeviceRoute::PlainBridge: GiveUpPlain(); break;
        case DeviceRoute::EneBridge: GiveUpEne(); break;
        case DeviceRoute::Hid:
        // These routes have no library to hand back; GiveUp only releases the device.
        case DeviceRoute::MicLibrary: Release(family); break;
    }
}

// ---- reaching ---------------------------------------------------------------

LightingDevice* BoundDeviceConnections::ConnectedDevice(DeviceFamily family) const {
    switch (CatalogEntry(family).route) {
        case DeviceRoute::Hid:
            // Because the HID slot is shared, the headset is returned only for the family it was
            // opened as.
            return hidHeadset_ && hidHeadset_->Family() == family ? hidHeadset_.get() : nullptr;
        case DeviceRoute::PlainBridge: return gen2Mid_.get();
        case DeviceRoute::EneBridge: return tv520_.get();
        case DeviceRoute::MicLibrary: return mk470_.get();
    }
    return nullptr;
}

LightingDevice* BoundDeviceConnections::Device(DeviceFamily family) {
    return ConnectedDevice(family);
}

bool BoundDeviceConnections::Connected(DeviceFamily family) const {
    return ConnectedDevice(family) != nullptr;
}

std::uint32_t BoundDeviceConnections::BridgeHandle(DeviceFamily family) const {
    if (family == DeviceFamily::Gen2Mid) return gen2MidHandle_;
    // The TV520 handle is read only while a TV520 is connected; the Gen2Mid handle is 0 after a
    // release.
    if (family == DeviceFamily::TV520 && tv520_) return tv520Connection_->Handle();
    return 0;
}

std::string BoundDeviceConnections::WhereIs(DeviceFamily family) const {
    switch (CatalogEntry(family).route) {
        case DeviceRoute::PlainBridge:
            return WithHandle(FileNameOf(plain_.binding->LoadedModule()), BridgeHandle(family));
        case DeviceRoute::EneBridge:
            return WithHandle(FileNameOf(ene_.binding->LoadedModule()), BridgeHandle(family));
        case DeviceRoute::MicLibrary:
            return FileNameOf(parts_.mic != nullptr ? parts_.mic->LoadedModule()
                                                    : ownedMic_->LoadedModule());
        case DeviceRoute::Hid: break;
    }
    return {};
}

std::vector<PresentDevice> BoundDeviceConnections::FindPresent(DeviceRoute route) {
    std::vector<PresentDevice> found;
    if (route == DeviceRoute::Hid) {
        for (const HidDeviceInfo& info : parts_.hid.Enumerator().Enumerate()) {
            const auto product = ProductOfUsbId({info.vendorId, info.productId});
            if (product && CatalogEntry(product->family).route == DeviceRoute::Hid)
                found.push_back({*product, info.node});
        }
        return found;
    }
    // Every catalog family on a non-HID route is connected to find it, and those found stay
    // connected.
    for (const FamilyEntry& entry : kDeviceCatalog)
        if (entry.route == route && Connect(entry.Product()))
            found.push_back({entry.Product(), WhereIs(entry.family)});
    return found;
}

bool BoundDeviceConnections::Gen2MidBleOn() { return gen2Mid_ && gen2Mid_->BleStatusOn(); }

std::optional<std::uint8_t> BoundDeviceConnections::MicSwitchOff() {
    return mk470_ ? mk470_->SwitchOff() : std::nullopt;
}

}  // namespace ovra
