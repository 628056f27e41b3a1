/*
 * Owns a umockdev testbed that holds a root hub at address 1 and the USB devices attached below
 * it, each with one child node per interface. Every node is created through AddDevice. Add records
 * the device and interface paths in entries_, and Unplug later uses them to send remove uevents
 * and delete the nodes. nextAddress_ numbers devices in attach order and is never lowered, so an
 * unplugged device's address is not reused.
 */
#include "tests/support/usb_testbed/UsbTestbed.h"

#include <umockdev.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ovra::test {
namespace {

// Copies and g_frees a glib-allocated string, and maps a null pointer to an empty string.
std::string TakeString(gchar* text) {
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// Formats an ID as four hex digits and a newline, as the attribute files hold them: 0x0b05 gives
// "0b05\n".
std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x\n", value);
    return text;
}

}  // namespace

std::string UsbTestbed::AddDevice(const std::string& name, const std::string& parent,
                                  const std::vector<std::string>& attributes,
                                  const std::vector<std::string>& properties) {
    // Turns the alternating name/value strings into the null-terminated gchar pointer array
    // umockdev expects. The pointers stay valid because the referenced vectors outlive the call.
    auto pointers = [](const std::vector<std::string>& texts) {
        std::vector<gchar*> out;
        for (const auto& t : texts) out.push_back(const_cast<gchar*>(t.c_str()));
        out.push_back(nullptr);
        return out;
    };
    auto attributePointers = pointers(attributes);
    auto propertyPointers = pointers(properties);
    // An empty parent becomes null; only the root hub is added that way.
    return TakeString(umockdev_testbed_add_devicev(testbed_, "usb", name.c_str(),
                                                   parent.empty() ? nullptr : parent.c_str(),
                                                   attributePointers.data(),
                                                   propertyPointers.data()));
}

// Looks only for "umockdev" anywhere in LD_PRELOAD; an unset variable gives false.
bool UsbTestbed::Preloaded() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "umockdev") != nullptr;
}

// The root hub must exist before any Add, because every device is parented to rootHub_.
UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new()) {
    rootHub_ = AddDevice("usb1", "",
                         {"idVendor", "1d6b\n", "idProduct", "0002\n", "bNumInterfaces", " 1\n",
                          "speed", "480\n", "busnum", "1\n", "devnum", "1\n"},
                         {"DEVTYPE", "usb_device", "PRODUCT", "1d6b/2/600"});
}

// Releases the testbed reference taken by umockdev_testbed_new; copying is deleted, so only one
// object releases it.
UsbTestbed::~UsbTestbed() { g_object_unref(testbed_); }

std::string UsbTestbed::Add(const UsbDeviceSpec& device) {
    // Example: vendor 0x0b05, product 0x1859 and one interface give "0b05\n", "1859\n", " 1\n" and
    // PRODUCT "b05/1859/100". The first Add gets devnum "2\n", the next "3\n".
    const std::string vendor = Hex4(device.vendor), product = Hex4(device.product);
    const std::string count = " " + std::to_string(device.interfaces) + "\n";
    char productProperty[32];
    std::snprintf(productProperty, sizeof productProperty, "%x/%x/100", device.vendor, device.product);
    Entry entry;
    // Like the USB core, every attachment gets the next address on the bus.
    std::vector<std::string> attributes = {"idVendor", vendor, "idProduct", product,
                                           "bNumInterfaces", count, "speed", "480\n",
                                           "busnum", "1\n", "devnum", std::to_string(nextAddress_++) + "\n"};
    if (!device.serial.empty()) {
        attributes.push_back("serial");
        attributes.push_back(device.serial + "\n");
    }
    entry.device = AddDevice(device.name, rootHub_, attributes,
                             {"DEVTYPE", "usb_device", "PRODUCT", productProperty});
    // Interfaces are named "<device>:1.<i>" with a two-digit hex number: "1-3:1.0" gets "00\n".
    // Each hangs below the device path just returned.
    for (int i = 0; i < device.interfaces; ++i) {
        char name[64], number[16];
        std::snprintf(name, sizeof name, "%s:1.%d", device.name.c_str(), i);
        std::snprintf(number, sizeof number, "%02x\n", i);
        entry.interfaces.push_back(AddDevice(name, entry.device, {"bInterfaceNumber", number},
                                             {"DEVTYPE", "usb_interface", "PRODUCT", productProperty}));
    }
    entries_.push_back(entry);
    return entry.device;
}

std::string UsbTestbed::Plug(const UsbDeviceSpec& device) {
    // umockdev announces every added node with an "add" uevent itself.
    return Add(device);
}

void UsbTestbed::Unplug(const std::string& sysPath) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.device == sysPath; });
    // Unknown or already unplugged paths are ignored.
    if (it == entries_.end()) return;
    // All uevents go out while the nodes still exist, and only then are the nodes deleted,
    // interfaces before their device.
    for (const auto& interface : it->interfaces)
        umockdev_testbed_uevent(testbed_, interface.c_str(), "remove");
    umockdev_testbed_uevent(testbed_, it->device.c_str(), "remove");
    for (const auto& interface : it->interfaces)
        umockdev_testbed_remove_device(testbed_, interface.c_str());
    umockdev_testbed_remove_device(testbed_, it->device.c_str());
    entries_.erase(it);
}

std::string UsbTestbed::AddUnreadable(const std::string& name) {
    Entry entry;
    // No idVendor, idProduct or PRODUCT, and no interfaces recorded, so Unplug deletes only this
    // node.
    entry.device = AddDevice(name, rootHub_, {"bNumInterfaces", " 1\n"}, {"DEVTYPE", "usb_device"});
    entries_.push_back(entry);
    return entry.device;
}

}  // namespace ovra::test
