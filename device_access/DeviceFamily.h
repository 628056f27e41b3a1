#pragma once
// The device families the programs drive and the USB ids that name devices.

#include <cstdint>
#include <string_view>

namespace ovra {

enum class DeviceFamily {
    Gen2,       // HID headset, 0B05:1855 and 0D8C:01AC
    Gen2Entry,  // HID single-colour headset, 0B05:1859
    Gen2Mid,    // bridge-attached headset, 0B05:1858, register device 0x52
    TV520,      // bridge-attached headset, 0B05:1876, ENE controllers 0xCC and 0xCE
    MK470,      // microphone, 0B05:1842
};

std::string_view DeviceFamilyName(DeviceFamily family);  // "Gen2", "Gen2Entry", ...

struct UsbId {
    std::uint16_t vendor;
    std::uint16_t product;
};

}  // namespace ovra
