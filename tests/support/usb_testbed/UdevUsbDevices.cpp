/*
 * Builds fake USB devices as bare sysfs records on a sim::UsbTestbed. Add creates one device node
 * below the bed's root hub and one child node per interface. It records their paths in entries_,
 * and Unplug uses those records to send remove uevents and delete the nodes. Every node goes
 * through AddDevice, which turns name/value string lists into umockdev's arrays and calls umockdev
 * with the bed locked.
 */
#include "tests/support/usb_testbed/UdevUsbDevices.h"

#include <umockdev.h>

#include <algorithm>
#include <cstdio>

namespace ovra::test {
namespace {

// Copies a glib-allocated string, frees it with g_free and maps a null pointer to "", so callers
// never keep the raw pointer.
std::string TakeString(gchar* text) {
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// Four lowercase hex digits plus the newline a sysfs file ends with: 0x1859 gives "1859\n", six
// bytes, which fits in eight.
std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x\n", value);
    return text;
}

}  // namespace

std::string UdevUsbDevices::AddDevice(const std::string& name, const std::string& parent,
                                      const std::vector<std::string>& attributes,
                                      const std::vector<std::string>& properties) {
    // Builds the null-terminated pointer array umockdev_testbed_add_devicev takes, with names and
    // values alternating. The pointers point into the caller's strings, which are held by
    // reference for the whole call. The const_cast is needed because the C function takes
    // non-const gchar pointers.
    auto pointers = [](const std::vector<std::string>& texts) {
        std::vector<gchar*> out;
        for (const auto& t : texts) out.push_back(const_cast<gchar*>(t.c_str()));
        out.push_back(nullptr);
        return out;
    };
    auto attributePointers = pointers(attributes);
    auto propertyPointers = pointers(properties);
    // The guard lives until the return, so the umockdev call below runs with the bed locked. An
    // empty parent is passed as null.
    auto lock = bed_.Lock();
    return TakeString(umockdev_testbed_add_devicev(bed_.Testbed(), "usb", name.c_str(),
                                                   parent.empty() ? nullptr : parent.c_str(),
                                                   attributePointers.data(), propertyPointers.data()));
}

std::string UdevUsbDevices::Add(const UsbDeviceSpec& device) {
    // Example: vendor 0x0b05, product 0x1859 and two interfaces give "0b05\n", "1859\n",
    // bNumInterfaces " 2\n" and PRODUCT "b05/1859/100", where PRODUCT's hex has no leading zeros.
    const std::string vendor = Hex4(device.vendor), product = Hex4(device.product);
    const std::string count = " " + std::to_string(device.interfaces) + "\n";
    char productProperty[32];
    std::snprintf(productProperty, sizeof productProperty, "%x/%x/100", device.vendor, device.product);
    Entry entry;
    // Like the USB core, every attachment gets the next address on the bus.
    std::vector<std::string> attributes = {"idVendor", vendor, "idProduct", product,
                                           "bNumInterfaces", count, "speed", "480\n",
                                           "busnum", "1\n", "devnum", std::to_string(bed_.NextAddress()) + "\n"};
    if (!device.serial.empty()) {
        attributes.push_back("serial");
        attributes.push_back(device.serial + "\n");
    }
    entry.device = AddDevice(device.name, bed_.RootHubSysPath(), attributes,
                             {"DEVTYPE", "usb_device", "PRODUCT", productProperty});
    // Device "1-3" gets interface nodes "1-3:1.0" and "1-3:1.1" with bInterfaceNumber "00\n" and
    // "01\n". They sit below the device path just returned and share its PRODUCT.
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

std::string UdevUsbDevices::Plug(const UsbDeviceSpec& device) {
    // umockdev announces every added node with an "add" uevent itself.
    return Add(device);
}

void UdevUsbDevices::Unplug(const std::string& sysPath) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.device == sysPath; });
    // An untracked path, including one already unplugged, is ignored.
    if (it == entries_.end()) return;
    auto lock = bed_.Lock();
    // Every remove uevent is sent before any node is deleted, so each event names a node still in
    // the bed. Deletion then goes children first.
    for (const auto& interface : it->interfaces)
        umockdev_testbed_uevent(bed_.Testbed(), interface.c_str(), "remove");
    umockdev_testbed_uevent(bed_.Testbed(), it->device.c_str(), "remove");
    for (const auto& interface : it->interfaces)
        umockdev_testbed_remove_device(bed_.Testbed(), interface.c_str());
    umockdev_testbed_remove_device(bed_.Testbed(), it->device.c_str());
    entries_.erase(it);
}

std::string UdevUsbDevices::AddUnreadable(const std::string& name) {
    Entry entry;
    // Only bNumInterfaces and DEVTYPE are set, with no PRODUCT. The entry has no interfaces, so
    // Unplug removes just this node.
    entry.device = AddDevice(name, bed_.RootHubSysPath(), {"bNumInterfaces", " 1\n"}, {"DEVTYPE", "usb_device"});
    entries_.push_back(entry);
    return entry.device;
}

}  // namespace ovra::test
