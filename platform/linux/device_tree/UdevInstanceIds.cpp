/*
 * Builds instance IDs for USB devices and interfaces from sysfs attributes read through libudev.
 * The helpers turn raw attribute text into numbers or trimmed strings, and the two public
 * functions pass the results to UsbDeviceInstanceId or UsbInterfaceInstanceId. Both return nullopt
 * when vendor or product cannot be read, so a device that vanishes mid-read gets no ID rather than
 * a partial one.
 */
#include "platform/linux/device_tree/UdevInstanceIds.h"

#include <libudev.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/device_tree/InstanceIds.h"

namespace ovra {
namespace {

std::string_view OrEmpty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// sysfs numbers come as "0b05\n", " 4\n", "03\n".
std::optional<unsigned long> ParseNumber(const char* text, int base) {
    // A missing attribute comes back from libudev as null and yields nullopt.
    if (!text) return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, base);
    // No digits were consumed, as with an empty string or "x1"; strtoul itself skips leading
    // whitespace, so " 4\n" still parses.
    if (end == text) return std::nullopt;
    while (*end == '\n' || *end == ' ') ++end;
    // Only newlines and spaces may follow the digits: "0b05\n" in base 16 gives 2821, while "12x"
    // is rejected.
    if (*end != '\0') return std::nullopt;
    return value;
}

std::optional<std::uint16_t> HexAttribute(udev_device* device, const char* name) {
    const auto value = ParseNumber(udev_device_get_sysattr_value(device, name), 16);
    // A value above 0xFFFF is refused rather than truncated to 16 bits.
    if (!value || *value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// The hub port a device hangs on: the last number of its name ("1-1.3" -> 3).
int PortOf(std::string_view sysName) {
    // "1-1.3" cuts at the '.' and gives 3, and "1-2" gives 2. A name with neither '.' nor '-'
    // gives 0, as does a non-numeric tail through atoi.
    const auto cut = sysName.find_last_of(".-");
    if (cut == std::string_view::npos) return 0;
    return std::atoi(std::string(sysName.substr(cut + 1)).c_str());
}

// A null attribute gives an empty string; only trailing newlines and spaces are stripped.
std::string Trimmed(const char* text) {
    std::string value(OrEmpty(text));
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
}

// Not owned: udev_device_get_parent_* results live as long as the child.
udev_device* ParentUsbDevice(udev_device* device) {
    // This searches the ancestors, not the device itself, so a root hub has no such parent and
    // gets nullptr.
    return udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
}

}  // namespace

std::optional<std::string> UdevUsbDeviceInstanceId(udev_device* device) {
    UsbDeviceFacts facts;
    const auto vendor = HexAttribute(device, "idVendor");
    const auto product = HexAttribute(device, "idProduct");
    if (!vendor || !product) return std::nullopt;  // vanished, or not readable
    facts.vendor = *vendor;
    facts.product = *product;
    facts.serial = Trimmed(udev_device_get_sysattr_value(device, "serial"));
    udev_device* parent = udev_device_get_parent(device);
    // The immediate parent of any subsystem; the path is empty when there is none.
    facts.parentPath = parent ? OrEmpty(udev_device_get_syspath(parent)) : std::string_view();
    facts.port = PortOf(OrEmpty(udev_device_get_sysname(device)));
    // A missing usb_device ancestor is what marks a root hub.
    facts.rootHub = ParentUsbDevice(device) == nullptr;
    const auto speed = ParseNumber(udev_device_get_sysattr_value(device, "speed"), 10);
    // The sysfs speed is in Mb/s, so "480" gives false and "5000" gives true; an unreadable speed
    // also gives false.
    facts.superSpeedHub = speed && *speed >= 5000;
    return UsbDeviceInstanceId(facts);
}

std::optional<std::string> UdevUsbInterfaceInstanceId(udev_device* interface) {
    udev_device* device = ParentUsbDevice(interface);
    if (!device) return std::nullopt;
    // The attribute is hex text, so "03\n" gives 3.
    const auto number = ParseNumber(udev_device_get_sysattr_value(interface, "bInterfaceNumber"), 16);
    const auto vendor = HexAttribute(device, "idVendor");
    const auto product = HexAttribute(device, "idProduct");
    if (!number || !vendor || !product) return std::nullopt;
    // The path is the parent device's syspath, not the interface's own.
    return UsbInterfaceInstanceId(*vendor, *product, static_cast<unsigned>(*number),
                                  OrEmpty(udev_device_get_syspath(device)));
}

}  // namespace ovra
