// The bridge chip as a usbfs device on the one testbed it shares with a HID
// device: unplugging takes the node away with "remove" uevents and ends the
// programs' handles; plugging in again makes a new device (next address, new
// node, "add" uevents) that answers from the model it was plugged in with.

#include <gtest/gtest.h>
#include <libudev.h>
#include <libusb.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "sim/bridge_chip/UsbfsHost.h"
#include "sim/umockdev/UmockdevHidHost.h"
#include "tests/support/hid/ScriptedHidModel.h"

namespace ovra {
namespace {

struct Uevent {
    std::string action, node, sysPath;
};

// usb_device uevents, as libusb's hot-plug listener takes them.
class Monitor {
public:
    Monitor() : udev_(udev_new()), monitor_(udev_monitor_new_from_netlink(udev_, "udev")) {
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device");
        udev_monitor_enable_receiving(monitor_);
    }
    ~Monitor() {
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }
    std::optional<Uevent> Next() {
        pollfd entry{udev_monitor_get_fd(monitor_), POLLIN, 0};
        if (poll(&entry, 1, 5000) <= 0) return std::nullopt;
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device) return std::nullopt;
        auto text = [](const char* s) { return std::string(s ? s : ""); };
        Uevent event{text(udev_device_get_action(device)), text(udev_device_get_devnode(device)),
                     text(udev_device_get_syspath(device))};
        udev_device_unref(device);
        return event;
    }

private:
    udev* udev_;
    udev_monitor* monitor_;
};

// The device descriptor through a real control transfer; empty on failure.
std::optional<std::array<unsigned char, 18>> DeviceDescriptor(libusb_device_handle* handle) {
    std::array<unsigned char, 18> d{};
    const int r = libusb_control_transfer(handle, 0x80, LIBUSB_REQUEST_GET_DESCRIPTOR, LIBUSB_DT_DEVICE << 8, 0,
                                          d.data(), d.size(), 1000);
    if (r != static_cast<int>(d.size())) return std::nullopt;
    return d;
}

TEST(UsbfsHost, UnplugAndPlugAgainGiveANewNodeWithUeventsBesideAHidDeviceOnTheSameBed) {
    auto bed = std::make_shared<sim::UsbTestbed>();
    sim::UmockdevHidHost hid(bed, {});
    hid.AddDevice(std::make_shared<test::ScriptedHidModel>(0x0B05, 0x1842));  // port 1, address 2
    Monitor monitor;

    sim::BridgeChipModel first;
    sim::UsbfsHost host(bed, first, {});
    ASSERT_TRUE(host.Ok());
    EXPECT_EQ(host.RootDir(), hid.RootDir());
    EXPECT_EQ(host.DeviceNode(), "/dev/bus/usb/001/003");
    EXPECT_EQ(host.SysPath(), "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2");
    auto event = monitor.Next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->action, "add");
    EXPECT_EQ(event->node, "/dev/bus/usb/001/003");

    libusb_context* usb = nullptr;
    ASSERT_EQ(libusb_init(&usb), 0);
    libusb_device_handle* old = libusb_open_device_with_vid_pid(usb, 0x0B05, 0x1876);
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(DeviceDescriptor(old));

    host.Unplug();
    EXPECT_FALSE(host.Plugged());
    event = monitor.Next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->action, "remove");
    EXPECT_EQ(event->node, "/dev/bus/usb/001/003");
    EXPECT_NE(access("/dev/bus/usb/001/003", F_OK), 0);
    EXPECT_NE(access("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/idProduct", F_OK), 0);
    EXPECT_FALSE(DeviceDescriptor(old));
    host.Unplug();  // nothing more happens

    // A chip that powers up afresh: a model of its own.
    sim::BridgeChipConfig config;
    config.productId = 0x1858;
    sim::BridgeChipModel second(config);
    ASSERT_TRUE(host.Plug(second));
    EXPECT_FALSE(host.Plug(second));  // it is in already
    EXPECT_TRUE(host.Plugged());
    EXPECT_EQ(host.DeviceNode(), "/dev/bus/usb/001/004");
    EXPECT_EQ(host.SysPath(), "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2");
    event = monitor.Next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->action, "add");
    EXPECT_EQ(event->node, "/dev/bus/usb/001/004");
    EXPECT_EQ(access("/dev/bus/usb/001/004", R_OK | W_OK), 0);
    EXPECT_FALSE(DeviceDescriptor(old));  // the old handle stays dead
    libusb_close(old);

    libusb_context* fresh = nullptr;
    ASSERT_EQ(libusb_init(&fresh), 0);
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(fresh, 0x0B05, 0x1858);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(libusb_get_device_address(libusb_get_device(handle)), 4);
    first.ClearRequests();
    const auto descriptor = DeviceDescriptor(handle);
    ASSERT_TRUE(descriptor);
    EXPECT_EQ((*descriptor)[10] | (*descriptor)[11] << 8, 0x1858);
    EXPECT_TRUE(first.Requests().empty());
    libusb_close(handle);
    libusb_exit(fresh);
    libusb_exit(usb);
}

}  // namespace
}  // namespace ovra
