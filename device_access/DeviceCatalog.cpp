/*
 * Matches USB identities and device instance IDs against the catalogue: an exact identity lookup,
 * classification of an instance ID by vendor and product text, and a check for bridge-attached
 * product ids. Text is compared as an upper-cased copy against four upper-case hex digits.
 */
#include "device_access/DeviceCatalog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

namespace ovra {
namespace {

std::string Upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string FourHexDigits(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    return text;
}

bool IsCatalogueVendor(std::string_view text) {
    for (const auto& entry : kDeviceCatalog)
        for (const auto& id : entry.Ids())
            if (text == FourHexDigits(id.vendor)) return true;
    return false;
}

}  // namespace

std::optional<DeviceProduct> ProductOfUsbId(UsbId id) {
    for (const auto& entry : kDeviceCatalog)
        for (const auto& known : entry.Ids())
            if (known == id) return DeviceProduct{entry.family, known};
    return std::nullopt;
}

std::optional<DeviceProduct> ClassifyInstanceId(std::string_view instanceId) {
    const std::string id = Upper(instanceId);
    // The size check guarantees that characters 8 to 11 exist, so the vendor substr cannot throw.
    if (id.rfind("USB", 0) != 0 || id.size() < 12) return std::nullopt;
    if (!IsCatalogueVendor(std::string_view(id).substr(8, 4))) return std::nullopt;
    const auto pid = id.find("PID_");
    const auto lastSlash = id.rfind('\\');
    // The last backslash must lie at or after the end of "PID_" so the product text has a
    // non-negative length; for "USB\VID_0B05&PID_1855\5&1A2B3C4D&0&2" that text is "1855".
    if (pid == std::string::npos || lastSlash == std::string::npos || lastSlash < pid + 4)
        return std::nullopt;
    const std::string_view product = std::string_view(id).substr(pid + 4, lastSlash - pid - 4);
    // The product digits alone pick the row, whichever catalogue vendor was seen.
    for (const auto& entry : kDeviceCatalog)
        for (const auto& known : entry.Ids())
            if (product == FourHexDigits(known.product)) return DeviceProduct{entry.family, known};
    return std::nullopt;
}

bool NamesBridgeAttachedProduct(std::string_view instanceId) {
    const std::string id = Upper(instanceId);
    return std::any_of(std::begin(kDeviceCatalog), std::end(kDeviceCatalog), [&](const FamilyEntry& entry) {
        if (!entry.ThroughBridge()) return false;
        for (const auto& known : entry.Ids())
            if (id.find("&PID_" + FourHexDigits(known.product)) != std::string::npos) return true;
        return false;
    });
}

}  // namespace ovra
