/*
 * Checks how instance IDs are formed for USB devices, their interfaces and root hubs, and when a
 * serial number may serve as the end of an ID.
 */
#include <gtest/gtest.h>

#include "platform/linux/device_tree/InstanceIds.h"

namespace ovra {
namespace {

TEST(InstanceIds, DevicesInterfacesAndRootHubs) {
    // Without a serial, the ID ends in a generated suffix that starts with 5& and ends with &0&
    // and the port, here 3. The same facts always give the same ID, and a change of port alone
    // gives another.
    UsbDeviceFacts headset{0x0b05, 0x1855, "", "/sys/devices/pci0000:00/usb1", 3, false, false};
    const std::string id = UsbDeviceInstanceId(headset);
    EXPECT_EQ(id.substr(0, 22), "USB\\VID_0B05&PID_1855\\");
    EXPECT_EQ(id.substr(22, 2), "5&");
    EXPECT_EQ(id.substr(id.size() - 4), "&0&3");
    EXPECT_EQ(id, UsbDeviceInstanceId(headset)) << "stable";
    headset.port = 4;
    EXPECT_NE(id, UsbDeviceInstanceId(headset)) << "another port is another node";

    // A usable serial becomes the suffix as it stands; one containing a space falls back to the
    // generated 5& form.
    UsbDeviceFacts mic{0x0b05, 0x1842, "SN0042", "/sys/x", 2, false, false};
    EXPECT_EQ(UsbDeviceInstanceId(mic), "USB\\VID_0B05&PID_1842\\SN0042");
    mic.serial = "bad serial";  // a space: not usable as an instance suffix
    EXPECT_EQ(UsbDeviceInstanceId(mic).substr(0, 24), "USB\\VID_0B05&PID_1842\\5&");

    // An interface ID adds MI_ and a two-digit interface number, here 03. Its suffix starts with 6
    // and ends with the number as four digits.
    const std::string interface = UsbInterfaceInstanceId(0x0d8c, 0x01ac, 3, "/sys/y");
    EXPECT_EQ(interface.substr(0, 29), "USB\\VID_0D8C&PID_01AC&MI_03\\6");
    EXPECT_EQ(interface.substr(interface.size() - 7), "&0&0003");

    // With the last two facts set, the node is a root hub: it is named ROOT_HUB30 with a 4& suffix
    // instead of by vendor and product.
    UsbDeviceFacts hub{0x1d6b, 0x0003, "", "/sys/devices/pci0000:00/0000:00:14.0", 0, true, true};
    EXPECT_EQ(UsbDeviceInstanceId(hub).substr(0, 17), "USB\\ROOT_HUB30\\4&");
}

// A serial is refused when empty, when it holds a space, comma, backslash or control character, or
// when it is 127 characters long.
TEST(InstanceIds, SerialSuffixRules) {
    EXPECT_TRUE(SerialUsableAsInstanceSuffix("ABC-123_x"));
    for (const char* bad : {"", "a b", "a,b", "a\\b", "\x7f", "tab\t"})
        EXPECT_FALSE(SerialUsableAsInstanceSuffix(bad)) << bad;
    EXPECT_FALSE(SerialUsableAsInstanceSuffix(std::string(127, 'a')));
}

}  // namespace
}  // namespace ovra
