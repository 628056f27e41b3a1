#pragma once
// The umockdev-record text for the sysfs chain of one USB HID device, of one
// usbfs device (an audio-class device that programs reach through
// /dev/bus/usb), and for the bus they plug into.

#include <cstdint>
#include <string>
#include <vector>

namespace ovra::sim {

inline constexpr const char* kControllerSysPath = "/devices/pci0000:00/0000:00:14.0";
inline constexpr int kHidrawMajor = 247;

struct UsbHidPlacement {
    int port = 1;          // 1-N: the root hub port
    int devnum = 2;        // USB device number on bus 1 (a re-plug gets a new one)
    int hidInstance = 1;   // the kernel's running HID device counter
    int hidrawIndex = 0;   // /dev/hidrawM
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string productName;
    std::vector<std::uint8_t> reportDescriptor;
};

struct UsbHidPaths {
    std::string usbDevice;  // sysfs paths, relative to /sys ("/devices/...")
    std::string interface;
    std::string hid;
    std::string hidraw;
    std::string node;  // "/dev/hidrawM"
};

UsbHidPaths PathsOf(const UsbHidPlacement& placement);
// The controller's root hub, relative to /sys ("/devices/.../usb1").
std::string RootHubSysPath();
// The pci controller and the usb1 root hub (with its usbfs node
// /dev/bus/usb/001/001 and its descriptors, which libusb reads).
std::string ControllerRecord();
// One record per device, usb device first, down to the hidraw node. Adding
// each on its own gives one "add" uevent per device, parents first.
std::vector<std::string> DeviceRecords(const UsbHidPlacement& placement);

// A USB device that programs open through usbfs: the usb_device 1-N with its
// sysfs "descriptors" file and node /dev/bus/usb/001/DDD, and its interfaces
// (class, subclass) 1-N:1.0, 1-N:1.1, ...
struct UsbfsPlacement {
    int port = 1;
    int devnum = 2;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bcdDevice = 0;
    std::string productName;
    std::vector<std::uint8_t> descriptors;  // device descriptor + configuration
    struct Interface {
        int interfaceClass = 0;
        int subclass = 0;
    };
    std::vector<Interface> interfaces;
};

struct UsbfsPaths {
    std::string usbDevice;                // sysfs path, relative to /sys
    std::vector<std::string> interfaces;  // sysfs paths, in interface order
    std::string node;                     // "/dev/bus/usb/001/DDD"
    int major = 0, minor = 0;             // of the node
};

UsbfsPaths PathsOf(const UsbfsPlacement& placement);
// The usb_device first, then its interfaces: added one by one they give the
// "add" uevents in the kernel's order.
std::vector<std::string> DeviceRecords(const UsbfsPlacement& placement);

}  // namespace ovra::sim
