// The device catalogue: which USB identity is which family, as the programs
// look it up from an instance ID, a HID device's ids or a bridge node.
#include <gtest/gtest.h>

#include <optional>

#include "device_access/DeviceCatalog.h"

namespace ovra {
namespace {

TEST(DeviceCatalog, InstanceIdsOfOurProductsAndEverythingElse) {
    struct Case {
        const char* id;
        std::optional<DeviceFamily> family;
    } const cases[] = {
        {"USB\\VID_0D8C&PID_01AC\\5&1&0&1", DeviceFamily::Gen2},
        {"USB\\VID_0B05&PID_1855\\SERIAL", DeviceFamily::Gen2},
        {"usb\\vid_0b05&pid_1855\\lower", DeviceFamily::Gen2},
        {"USB\\VID_0B05&PID_01AC\\x", DeviceFamily::Gen2},  // vendor only has to be one of ours
        {"USB\\VID_0B05&PID_1859\\x", DeviceFamily::Gen2Entry},
        {"USB\\VID_0B05&PID_1858\\x", DeviceFamily::Gen2Mid},
        {"USB\\VID_0B05&PID_1876\\x", DeviceFamily::TV520},
        {"USB\\VID_0B05&PID_1842\\x", DeviceFamily::MK470},
        // Interfaces and anything after the four digits match nothing.
        {"USB\\VID_0B05&PID_1855&MI_03\\6&2&0&0003", std::nullopt},
        {"USB\\VID_0B05&PID_18550\\x", std::nullopt},
        {"USB\\VID_0B05&PID_185\\x", std::nullopt},
        {"USB\\VID_0B05&PID_1855", std::nullopt},  // no instance part
        // Vendor not at character 8, or not ours.
        {"USB\\VID_1234&PID_1855\\x", std::nullopt},
        {"USBX\\VID_0B05&PID_1855\\x", std::nullopt},
        {"USB\\VID__0B05&PID_1855\\x", std::nullopt},
        {"HID\\VID_0B05&PID_1855\\x", std::nullopt},
        {"USB\\ROOT_HUB30\\4&1&0", std::nullopt},
        {"", std::nullopt},
        {"USB", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto product = ClassifyInstanceId(c.id);
        EXPECT_EQ(product.has_value(), c.family.has_value()) << c.id;
        if (product && c.family) {
            EXPECT_EQ(product->family, *c.family) << c.id;
        }
    }
    // The product decides the identity a headset is opened with, whichever
    // of our vendors the node names.
    const auto ids = [](const char* id) { return ClassifyInstanceId(id).value().id; };
    EXPECT_EQ(ids("USB\\VID_0B05&PID_01AC\\x"), (UsbId{0x0D8C, 0x01AC}));
    EXPECT_EQ(ids("USB\\VID_0D8C&PID_1855\\x"), (UsbId{0x0B05, 0x1855}));
    EXPECT_EQ(ids("USB\\VID_0B05&PID_1859\\x"), (UsbId{0x0B05, 0x1859}));
}

TEST(DeviceCatalog, ExactIdentitiesAndTheGen2Order) {
    struct Case {
        UsbId id;
        std::optional<DeviceFamily> family;
    } const cases[] = {
        {{0x0B05, 0x1855}, DeviceFamily::Gen2},      {{0x0D8C, 0x01AC}, DeviceFamily::Gen2},
        {{0x0B05, 0x1859}, DeviceFamily::Gen2Entry}, {{0x0B05, 0x1858}, DeviceFamily::Gen2Mid},
        {{0x0B05, 0x1876}, DeviceFamily::TV520},     {{0x0B05, 0x1842}, DeviceFamily::MK470},
        // A HID device's ids must match exactly: a vendor of ours is not enough.
        {{0x0B05, 0x01AC}, std::nullopt},            {{0x0D8C, 0x1855}, std::nullopt},
        {{0x1234, 0x5678}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto product = ProductOfUsbId(c.id);
        EXPECT_EQ(product ? std::optional(product->family) : std::nullopt, c.family)
            << std::hex << c.id.vendor << ":" << c.id.product;
    }
    // The service opens the Gen2 headset by its first identity, then its second.
    const auto gen2 = CatalogEntry(DeviceFamily::Gen2).Ids();
    ASSERT_EQ(gen2.size(), 2u);
    EXPECT_EQ(gen2[0], (UsbId{0x0B05, 0x1855}));
    EXPECT_EQ(gen2[1], (UsbId{0x0D8C, 0x01AC}));
}

TEST(DeviceCatalog, BridgeAttachedNodesAreTheBridgeProductsOnly) {
    EXPECT_TRUE(NamesBridgeAttachedProduct("USB\\VID_0B05&PID_1858&MI_00\\1-1:1.0"));
    EXPECT_TRUE(NamesBridgeAttachedProduct("USB\\VID_0B05&PID_1876\\SERIAL"));
    EXPECT_FALSE(NamesBridgeAttachedProduct("USB\\VID_0B05&PID_1855&MI_00\\1-1:1.0"));
    EXPECT_FALSE(NamesBridgeAttachedProduct("USB\\VID_0B05&PID_1842&MI_00\\1-2:1.0"));
    EXPECT_FALSE(NamesBridgeAttachedProduct("USB\\ROOT_HUB30\\4&1&0"));
}

}  // namespace
}  // namespace ovra
