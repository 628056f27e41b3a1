#pragma once
// Instance IDs of the USB nodes that udev reports: the facts read from sysfs
// (through libudev, so a umockdev testbed serves them too) and named by the
// rules of InstanceIds.h. Every adapter that shows USB nodes to the logic
// (the device tree, the bridge library's USB node tree) names them here, so
// one node has one ID whoever asks.

#include <optional>
#include <string>

struct udev_device;

namespace ovra {

// A usb_device (or root hub); nullopt when its attributes cannot be read
// (it vanished).
std::optional<std::string> UdevUsbDeviceInstanceId(udev_device* device);

// A usb_interface, named as an interface of a composite device (the system
// gives only those a node of their own: callers that list nodes check
// bNumInterfaces); nullopt when it cannot be read.
std::optional<std::string> UdevUsbInterfaceInstanceId(udev_device* interface);

}  // namespace ovra
