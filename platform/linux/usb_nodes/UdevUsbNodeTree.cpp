/*
 * Maps USB devices seen through libudev to small numeric instances and describes them as UsbNode
 * records. InstanceOf gives each distinct syspath a number from 1 upward that stays fixed for the
 * object's life, and DeviceOf turns a number back into a fresh udev_device that the caller must
 * unref. ListAudioFunctions, Node, Parent and OpenDevice each hold mutex_ for their whole run,
 * which guards instances_, syspaths_ and the shared udev context. OpenDevice resolves an instance
 * to a device node and checks that it can be read and written.
 */
#include "platform/linux/usb_nodes/UdevUsbNodeTree.h"

#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/device_tree/UdevInstanceIds.h"

namespace ovra {
namespace {

// sysfs attribute values end in "\n" in a testbed and sometimes on real
// systems; compare and parse them trimmed.
std::string Attr(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    std::string text = value ? value : "";
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

unsigned long AttrNumber(udev_device* device, const char* name, int base) {
    const std::string text = Attr(device, name);
    // Empty text gives 0, and strtoul also gives 0 for text without leading digits, so a missing
    // attribute never matches class 1. Example: "0e" in base 16 is 14.
    return text.empty() ? 0 : std::strtoul(text.c_str(), nullptr, base);
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool IsDeviceType(udev_device* device, const char* type) {
    const char* devtype = udev_device_get_devtype(device);
    // A device with no devtype never matches.
    return devtype && std::string(devtype) == type;
}

}  // namespace

// udev_new may return null; the listing then comes back empty and lookups through DeviceOf come
// back empty or NotFound.
UdevUsbNodeTree::UdevUsbNodeTree() : udev_(udev_new()) {}

UdevUsbNodeTree::~UdevUsbNodeTree() {
    if (udev_) udev_unref(udev_);
}

std::uint32_t UdevUsbNodeTree::InstanceOf(const std::string& syspath) {
    auto found = instances_.find(syspath);
    // A syspath seen before keeps its number, so repeated listings hand out the same instances.
    if (found != instances_.end()) return found->second;
    syspaths_.push_back(syspath);
    // The first syspath gets 1 and is stored at index 0, which leaves 0 meaning no instance;
    // DeviceOf rejects it.
    const auto instance = static_cast<std::uint32_t>(syspaths_.size());
    instances_.emplace(syspath, instance);
    return instance;
}

udev_device* UdevUsbNodeTree::DeviceOf(std::uint32_t instance) {
    if (!udev_ || instance == 0 || instance > syspaths_.size()) return nullptr;
    // Each call builds a new udev_device from the stored path; it is null when the device has
    // gone, otherwise the caller owns one reference.
    return udev_device_new_from_syspath(udev_, syspaths_[instance - 1].c_str());
}

UsbNode UdevUsbNodeTree::Describe(udev_device* device) {
    UsbNode node;
    // Describing a node registers its syspath, so every described node has an instance.
    node.instance = InstanceOf(udev_device_get_syspath(device));
    const char* sysname = udev_device_get_sysname(device);
    const std::string name = sysname ? sysname : "";
    const char* devpath = udev_device_get_devpath(device);
    node.locationPath = devpath ? devpath : "";

    // USB nodes carry the IDs the device tree gives them; a node that
    // vanished while we read it has none (and opens no more).
    if (IsDeviceType(device, "usb_interface")) {
        // The parent handle belongs to device and is not unref'd here.
        udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
        node.deviceId = UdevUsbInterfaceInstanceId(device).value_or(std::string());
        node.friendlyName = usbDevice ? Attr(usbDevice, "product") : std::string();
        // Falls back to the interface's own name when no parent was found or its product string is
        // empty.
        if (node.friendlyName.empty()) node.friendlyName = Attr(device, "interface");
        node.setupClass = "MEDIA";
    } else if (IsDeviceType(device, "usb_device")) {
        node.deviceId = UdevUsbDeviceInstanceId(device).value_or(std::string());
        node.friendlyName = Attr(device, "product");
        node.setupClass = "USB";
    } else {
        const char* subsystem = udev_device_get_subsystem(device);
        // Example: subsystem "pci" with sysname "0000:00:14.0" gives setupClass "PCI" and deviceId
        // "PCI\0000:00:14.0".
        node.setupClass = Upper(subsystem ? subsystem : "SYSTEM");
        node.deviceId = node.setupClass + "\\" + Upper(name);
    }
    return node;
}

std::vector<UsbNode> UdevUsbNodeTree::ListAudioFunctions() {
    std::lock_guard lock(mutex_);
    std::vector<UsbNode> nodes;
    if (!udev_) return nodes;
    udev_enumerate* enumerate = udev_enumerate_new(udev_);
    if (!enumerate) return nodes;
    udev_enumerate_add_match_subsystem(enumerate, "usb");
    udev_enumerate_scan_devices(enumerate);
    std::vector<std::string> paths;
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate); entry;
         entry = udev_list_entry_get_next(entry)) {
        // The names are copied so the enumerator can be released before any device is opened.
        paths.emplace_back(udev_list_entry_get_name(entry));
    }
    udev_enumerate_unref(enumerate);
    // Sorting gives a fixed listing order across scans, and paths not seen before get their
    // instances in this order.
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        udev_device* device = udev_device_new_from_syspath(udev_, path.c_str());
        if (!device) continue;
        // One node per audio function: its audio-control interface
        // (class 1, subclass 1).
        if (IsDeviceType(device, "usb_interface") && AttrNumber(device, "bInterfaceClass", 16) == 1 &&
            AttrNumber(device, "bInterfaceSubClass", 16) == 1) {
            nodes.push_back(Describe(device));
        }
        udev_device_unref(device);
    }
    return nodes;
}

std::optional<UsbNode> UdevUsbNodeTree::Node(std::uint32_t instance) {
    std::lock_guard lock(mutex_);
    udev_device* device = DeviceOf(instance);
    if (!device) return std::nullopt;
    UsbNode node = Describe(device);
    udev_device_unref(device);
    return node;
}

std::optional<std::uint32_t> UdevUsbNodeTree::Parent(std::uint32_t instance) {
    std::lock_guard lock(mutex_);
    udev_device* device = DeviceOf(instance);
    if (!device) return std::nullopt;
    std::optional<std::uint32_t> parent;
    if (udev_device* up = udev_device_get_parent(device)) {  // owned by `device`
        // The parent gets an instance even when it was never listed, so callers can keep walking
        // upward; a device without a parent yields nullopt.
        parent = InstanceOf(udev_device_get_syspath(up));
    }
    udev_device_unref(device);
    return parent;
}

UsbNodeError UdevUsbNodeTree::OpenDevice(std::uint32_t instance, UsbDeviceLocation* location) {
    std::lock_guard lock(mutex_);
    udev_device* device = DeviceOf(instance);
    if (!device) return UsbNodeError::NotFound;
    // An interface resolves to its usb_device ancestor; when it has none, the result stays
    // NotFound.
    udev_device* usbDevice = IsDeviceType(device, "usb_device")
                                 ? device
                                 : udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    UsbNodeError result = UsbNodeError::NotFound;
    if (usbDevice) {
        UsbDeviceLocation found;
        found.busNumber = static_cast<std::uint8_t>(AttrNumber(usbDevice, "busnum", 10));
        found.deviceAddress = static_cast<std::uint8_t>(AttrNumber(usbDevice, "devnum", 10));
        const char* devnode = udev_device_get_devnode(usbDevice);
        if (devnode) {
            found.devicePath = devnode;
        } else {
            char path[64];
            // Example: bus 1, address 5 gives "/dev/bus/usb/001/005".
            std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", found.busNumber, found.deviceAddress);
            found.devicePath = path;
        }
        // access checks read and write permission with the real user and group IDs; its errno
        // picks the error returned.
        if (::access(found.devicePath.c_str(), R_OK | W_OK) == 0) {
            *location = found;
            result = UsbNodeError::None;
        } else {
            result = errno == ENOENT ? UsbNodeError::NotFound
                     : (errno == EACCES || errno == EPERM) ? UsbNodeError::AccessDenied
                                                           : UsbNodeError::Failed;
        }
    }
    // Releasing device also covers usbDevice, which is either the same handle or a parent owned by
    // it.
    udev_device_unref(device);
    return result;
}

}  // namespace ovra
