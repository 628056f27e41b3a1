// The libudev adapter over a umockdev testbed: the nodes it lists and the
// change notices of plug and unplug.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>

#include "platform/linux/device_tree/UdevDeviceTree.h"
#include "sim/umockdev/UsbTestbed.h"
#include "tests/support/usb_testbed/UdevUsbDevices.h"

namespace ovra {
namespace {

using test::UsbDeviceSpec;
using test::UdevUsbDevices;

// Returns the first node whose ID starts with prefix, skipping nodes listed without an ID. The
// pointer points into nodes and holds only while that vector is unchanged.
const DeviceNode* FindPrefix(const std::vector<DeviceNode>& nodes, std::string_view prefix) {
    for (const auto& node : nodes)
        if (node.instanceId && node.instanceId->starts_with(prefix)) return &node;
    return nullptr;
}

// Polls the source up to 50 times, 100 ms each (about 5 s in all), collecting changes until at
// least atLeast have come. If fewer come, it returns what it has, so callers check the count
// themselves.
std::vector<DeviceChange> AwaitChanges(DeviceChangeSource& source, std::size_t atLeast) {
    std::vector<DeviceChange> all;
    for (int round = 0; round < 50 && all.size() < atLeast; ++round) {
        pollfd fd{source.PollFd(), POLLIN, 0};
        poll(&fd, 1, 100);
        for (auto& change : source.TakeChanges()) all.push_back(change);
    }
    return all;
}

class UdevDeviceTreeTest : public ::testing::Test {
protected:
    // The testbed's simulated sysfs exists only under umockdev-wrapper, so elsewhere each test is
    // skipped, not failed.
    void SetUp() override {
        if (!sim::UsbTestbed::InMockEnvironment()) GTEST_SKIP() << "needs umockdev-wrapper";
    }
};

// Two devices hang off the root hub, plus one node that cannot be read. The four-interface device
// also gets one node per interface, each listed after its parent, while the single-interface
// device gets none.
TEST_F(UdevDeviceTreeTest, ListsDevicesAndInterfacesOfCompositeDevicesWithParents) {
    UdevUsbDevices testbed;
    testbed.Add({"1-1", 0x0b05, 0x1855, 4, ""});
    testbed.Add({"1-2", 0x0b05, 0x1842, 1, "MK0042"});
    testbed.AddUnreadable("1-3");
    UdevDeviceTree tree;
    std::vector<DeviceNode> nodes;
    ASSERT_TRUE(tree.ListPresentDevices(nodes));

    const DeviceNode* hub = FindPrefix(nodes, "USB\\ROOT_HUB20\\4&");
    const DeviceNode* headset = FindPrefix(nodes, "USB\\VID_0B05&PID_1855\\5&");
    const DeviceNode* mic = FindPrefix(nodes, "USB\\VID_0B05&PID_1842\\MK0042");
    ASSERT_TRUE(hub && headset && mic);
    EXPECT_EQ(headset->parentId, *hub->instanceId);
    EXPECT_EQ(mic->parentId, *hub->instanceId);
    for (int i = 0; i < 4; ++i) {
        const std::string prefix = "USB\\VID_0B05&PID_1855&MI_0" + std::to_string(i) + "\\6&";
        const DeviceNode* interface = FindPrefix(nodes, prefix);
        ASSERT_TRUE(interface) << prefix;
        EXPECT_EQ(interface->parentId, *headset->instanceId);
        EXPECT_GT(interface - nodes.data(), headset - nodes.data()) << "parents come first";
    }
    EXPECT_EQ(FindPrefix(nodes, "USB\\VID_0B05&PID_1842&MI_"), nullptr)
        << "a single-interface device has no interface nodes";
    EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(),
                            [](const DeviceNode& n) { return !n.instanceId; }),
              1)
        << "the unreadable node is listed without an ID";
}

// A quick unplug and replug keeps the instance ID (same port, or same
// serial); only the attachment tells the new device from the old one.
TEST_F(UdevDeviceTreeTest, EachAttachmentIsToldApartWhileTheInstanceIdStays) {
    UdevUsbDevices testbed;
    UdevDeviceTree tree;
    const UsbDeviceSpec headsetSpec{"1-1", 0x0b05, 0x1855, 4, ""};
    const UsbDeviceSpec micSpec{"1-2", 0x0b05, 0x1842, 1, "MK0042"};
    // Lists the tree afresh on each call and copies the found node, or returns an empty node when
    // none matches. Each lookup therefore sees the tree as it is at that moment.
    auto listed = [&](std::string_view prefix) {
        std::vector<DeviceNode> nodes;
        EXPECT_TRUE(tree.ListPresentDevices(nodes));
        const DeviceNode* node = FindPrefix(nodes, prefix);
        return node ? *node : DeviceNode{};
    };
    std::string headsetPath = testbed.Add(headsetSpec);
    std::string micPath = testbed.Add(micSpec);
    const DeviceNode headset = listed("USB\\VID_0B05&PID_1855\\");
    const DeviceNode interface = listed("USB\\VID_0B05&PID_1855&MI_03\\");
    const DeviceNode mic = listed("USB\\VID_0B05&PID_1842\\");
    ASSERT_TRUE(headset.instanceId && interface.instanceId && mic.instanceId);
    // Every device gets its own non-empty attachment, and an interface carries the one of its
    // device.
    EXPECT_FALSE(headset.attachment.empty());
    EXPECT_NE(headset.attachment, mic.attachment);
    EXPECT_EQ(interface.attachment, headset.attachment) << "an interface carries its device's";

    // After an unplug and a re-add on the same ports, each ID equals the earlier one while its
    // attachment is new and non-empty.
    testbed.Unplug(headsetPath);
    testbed.Unplug(micPath);
    headsetPath = testbed.Add(headsetSpec);
    micPath = testbed.Add(micSpec);
    for (const auto& [before, prefix] : {std::pair{headset, "USB\\VID_0B05&PID_1855\\"},
                                         std::pair{mic, "USB\\VID_0B05&PID_1842\\"}}) {
        const DeviceNode again = listed(prefix);
        EXPECT_EQ(again.instanceId, before.instanceId) << prefix;
        EXPECT_FALSE(again.attachment.empty()) << prefix;
        EXPECT_NE(again.attachment, before.attachment) << prefix;
    }
}

TEST_F(UdevDeviceTreeTest, PlugAndUnplugReachTheWatcher) {
    UdevUsbDevices testbed;
    UdevDeviceTree tree;
    // The watcher is made before the plug so its notices include it, and its descriptor must be
    // valid for poll.
    auto source = tree.WatchChanges();
    ASSERT_TRUE(source);
    ASSERT_GE(source->PollFd(), 0);

    const std::string path = testbed.Plug({"1-4", 0x0d8c, 0x01ac, 2, ""});
    // Plugging a two-interface device gives an arrival for the device first, then three tree
    // changes: one for the device and one for each interface.
    auto changes = AwaitChanges(*source, 4);
    ASSERT_GE(changes.size(), 4u);
    EXPECT_EQ(changes[0].code, DeviceChangeCode::Arrival);
    EXPECT_TRUE(changes[0].instanceId.starts_with("USB\\VID_0D8C&PID_01AC\\5&"))
        << changes[0].instanceId;
    EXPECT_EQ(std::count_if(changes.begin(), changes.end(),
                            [](auto& c) { return c.code == DeviceChangeCode::TreeChanged; }),
              3)
        << "the device and its two interfaces";

    std::vector<DeviceNode> nodes;
    ASSERT_TRUE(tree.ListPresentDevices(nodes));
    EXPECT_TRUE(FindPrefix(nodes, "USB\\VID_0D8C&PID_01AC\\"));

    // Unplugging gives three tree changes again, plus a remove-complete whose ID holds only vendor
    // and product, with no instance suffix. After that the device is no longer listed.
    testbed.Unplug(path);
    changes = AwaitChanges(*source, 4);
    EXPECT_EQ(std::count_if(changes.begin(), changes.end(),
                            [](auto& c) { return c.code == DeviceChangeCode::TreeChanged; }),
              3);
    EXPECT_TRUE(std::any_of(changes.begin(), changes.end(), [](auto& c) {
        return c.code == DeviceChangeCode::RemoveComplete &&
               c.instanceId == "USB\\VID_0D8C&PID_01AC";
    }));
    ASSERT_TRUE(tree.ListPresentDevices(nodes));
    EXPECT_FALSE(FindPrefix(nodes, "USB\\VID_0D8C&PID_01AC\\"));
}

}  // namespace
}  // namespace ovra
