#pragma once
// USB devices as bare sysfs records (attributes and properties, no
// descriptors or nodes) on the process's umockdev test bed, for tests of the
// real libudev code: devices with their interfaces below the bed's root hub,
// plug and unplug uevents. The test program must run under the umockdev
// preload library (umockdev-wrapper; sim::UsbTestbed::InMockEnvironment).

#include <cstdint>
#include <string>
#include <vector>

#include "sim/umockdev/UsbTestbed.h"

namespace ovra::test {

struct UsbDeviceSpec {
    std::string name;  // kernel name on the bus, e.g. "1-3"
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    int interfaces = 1;
    std::string serial;  // empty: none
};

class UdevUsbDevices {
public:
    // Adds the device and its interfaces below the root hub, at the bus's
    // next address; each node is announced with an "add" uevent (device
    // first). Returns the device's sysfs path.
    std::string Add(const UsbDeviceSpec& device);
    std::string Plug(const UsbDeviceSpec& device);
    // Announces the removal (interfaces, then the device) and removes it.
    void Unplug(const std::string& sysPath);
    // Adds a device node without idVendor/idProduct: listed, but its ID
    // cannot be read (as for a device that vanished while being listed).
    std::string AddUnreadable(const std::string& name);

private:
    std::string AddDevice(const std::string& name, const std::string& parent,
                          const std::vector<std::string>& attributes,
                          const std::vector<std::string>& properties);
    struct Entry {
        std::string device;
        std::vector<std::string> interfaces;
    };
    sim::UsbTestbed bed_;
    std::vector<Entry> entries_;
};

}  // namespace ovra::test
