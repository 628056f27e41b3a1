#pragma once
// Every device the programs support, in one table: its USB identities, the
// family it belongs to, the model name the window shows, the library through
// which a program reaches it and what it can tell about its lighting. Adding a
// family is adding a row here plus its command set (a LightingDevice).

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

namespace ovra {

// The numbers index the catalogue: keep them in the catalogue's order.
enum class DeviceFamily {
    Gen2,       // HID headset
    Gen2Entry,  // HID single-colour headset
    Gen2Mid,    // bridge-attached headset, lighting device at I2C 0x52
    TV520,      // bridge-attached headset, ENE controllers at I2C 0xCC and 0xCE
    MK470,      // microphone
};

struct UsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    friend bool operator==(const UsbId&, const UsbId&) = default;
};

enum class DeviceKind { Headset, Microphone };

// How a program reaches a family.
enum class DeviceRoute {
    Hid,          // HID reports through the HID connection
    PlainBridge,  // the plain copy of the bridge library, "B2Xlib.dll"
    EneBridge,    // the ENE copy of the bridge library, "B2Xlib_ene.dll"
    MicLibrary,   // the microphone library, "ITECCTdll.dll"
};

// What a family can report about its lighting.
struct LightingReadBack {
    bool setting = false;  // colour and mode
    bool frame = false;    // the animation frame counter
};

// One USB identity of a family.
struct DeviceProduct {
    DeviceFamily family;
    UsbId id;
};

struct FamilyEntry {
    DeviceFamily family;
    std::string_view name;       // "Gen2", "Gen2Entry", ... (diagnostics, ovractl)
    std::string_view modelName;  // what the window shows for the selected device
    DeviceKind kind;
    DeviceRoute route;
    LightingReadBack reads;
    // Its USB identities, the one a program tries first first.
    std::array<UsbId, 2> idSlots;
    std::size_t idCount;

    std::span<const UsbId> Ids() const { return {idSlots.data(), idCount}; }
    DeviceProduct Product(std::size_t index = 0) const { return {family, idSlots[index]}; }
    bool ThroughBridge() const {
        return route == DeviceRoute::PlainBridge || route == DeviceRoute::EneBridge;
    }
};

namespace catalog_rows {
inline constexpr std::uint16_t kVendor = 0x0B05;
inline constexpr std::uint16_t kSecondVendor = 0x0D8C;  // the Gen2 headset's second identity
}  // namespace catalog_rows

// The whole catalogue, headsets first, in the order a device is looked for.
inline constexpr FamilyEntry kDeviceCatalog[] = {
    // The service tries the Gen2 identities in this order.
    {DeviceFamily::Gen2, "Gen2", "KYX Vanta HS", DeviceKind::Headset, DeviceRoute::Hid,
     {true, true}, {{{catalog_rows::kVendor, 0x1855}, {catalog_rows::kSecondVendor, 0x01AC}}}, 2},
    {DeviceFamily::Gen2Entry, "Gen2Entry", "KYX Vanta Corda 300", DeviceKind::Headset,
     DeviceRoute::Hid, {true, true}, {{{catalog_rows::kVendor, 0x1859}}}, 1},
    // Never read back.
    {DeviceFamily::Gen2Mid, "Gen2Mid", "KYX Vanta Corda 500", DeviceKind::Headset,
     DeviceRoute::PlainBridge, {false, false}, {{{catalog_rows::kVendor, 0x1858}}}, 1},
    // Tells its frame only.
    {DeviceFamily::TV520, "TV520", "KYX Headset TV520", DeviceKind::Headset,
     DeviceRoute::EneBridge, {false, true}, {{{catalog_rows::kVendor, 0x1876}}}, 1},
    {DeviceFamily::MK470, "MK470", "KYX Vanta Ostra", DeviceKind::Microphone,
     DeviceRoute::MicLibrary, {true, true}, {{{catalog_rows::kVendor, 0x1842}}}, 1},
};

constexpr const FamilyEntry& CatalogEntry(DeviceFamily family) {
    return kDeviceCatalog[static_cast<std::size_t>(family)];
}

constexpr bool CatalogRowsFollowTheFamilyNumbers() {
    for (std::size_t i = 0; i < std::size(kDeviceCatalog); ++i)
        if (static_cast<std::size_t>(kDeviceCatalog[i].family) != i) return false;
    return true;
}
static_assert(CatalogRowsFollowTheFamilyNumbers(), "CatalogEntry indexes the rows by family");

// The product id a family is opened with first (the only one of every family
// but Gen2).
constexpr std::uint16_t ProductIdOf(DeviceFamily family) {
    return CatalogEntry(family).idSlots[0].product;
}

constexpr std::string_view DeviceFamilyName(DeviceFamily family) {
    return CatalogEntry(family).name;
}

// The family with exactly this identity.
std::optional<DeviceProduct> ProductOfUsbId(UsbId id);

// Which supported product a device node is, from its instance ID alone
// ("USB\VID_0B05&PID_1855\5&1A2B3C4D&0&2"). A node qualifies when its ID,
// upper-cased, starts with "USB" and carries one of the catalogue's vendors
// at character 8 (right after "USB\VID_"). The product text is what lies
// between "PID_" and the last backslash; only a catalogue product's exact
// four hexadecimal digits match, so interface nodes ("1855&MI_03") match
// nothing. The product decides; the result carries its catalogue identity.
std::optional<DeviceProduct> ClassifyInstanceId(std::string_view instanceId);

// Whether an instance ID (device or interface node) names a bridge-attached
// product: "&PID_xxxx" with one of their product ids, as the bridge library
// matches them.
bool NamesBridgeAttachedProduct(std::string_view instanceId);

}  // namespace ovra
