// The umockdev host itself: the sysfs chain it builds, hot-plug uevents that
// a libudev monitor sees, several devices at once, re-plugging.

#include <gtest/gtest.h>
#include <libudev.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "sim/umockdev/UmockdevHidHost.h"
#include "tests/support/hid/ScriptedHidModel.h"

namespace ovra {
namespace {

using test::ScriptedHidModel;

// One received uevent flattened to strings; any field that libudev reports as null becomes an
// empty string.
struct Uevent {
    std::string action, subsystem, node, sysPath;
};

// A libudev monitor as a hot-plug listener in the product sets one up.
class Monitor {
public:
    // Listens on the "udev" netlink source and passes only hidraw devices and usb_device-type USB
    // devices. The filters are added before receiving is enabled, so they apply from the first
    // event.
    Monitor() : udev_(udev_new()), monitor_(udev_monitor_new_from_netlink(udev_, "udev")) {
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr);
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device");
        udev_monitor_enable_receiving(monitor_);
    }
    ~Monitor() {
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }
    // Returns one event per call. It yields nullopt on timeout, on a poll error, or when no device
    // can be received, so callers treat "nothing within timeoutMs" as a missing event.
    std::optional<Uevent> Next(int timeoutMs = 5000) {
        pollfd entry{udev_monitor_get_fd(monitor_), POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) <= 0) return std::nullopt;
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device) return std::nullopt;
        // USB events carry no device node, so their `node` comes back as "" rather than crashing
        // on a null pointer.
        auto text = [](const char* s) { return std::string(s ? s : ""); };
        Uevent event{text(udev_device_get_action(device)), text(udev_device_get_subsystem(device)),
                     text(udev_device_get_devnode(device)), text(udev_device_get_syspath(device))};
        // The strings are copied into `event` first, because the pointers libudev returned belong
        // to `device` and die with this unref.
        udev_device_unref(device);
        return event;
    }

private:
    udev* udev_;
    udev_monitor* monitor_;
};

// Through open/read, which the preload library redirects into the testbed.
std::string ReadFile(const std::string& path) {
    std::string content;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "(missing)";
    char chunk[4096];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) content.append(chunk, static_cast<std::size_t>(got));
    close(fd);
    return content;
}

// The first device on a fresh host takes port 1-1 on bus 1 and node hidraw0. The sysfs attributes
// hold lowercase hex plus a newline (0x0D8C gives "0d8c\n"), while the HID directory name uses
// uppercase IDs and instance 0001.
TEST(UmockdevHidHost, BuildsTheUsbHidSysfsChain) {
    sim::UmockdevHidHost host;
    auto model = std::make_shared<ScriptedHidModel>(0x0D8C, 0x01AC);
    const auto id = host.AddDevice(model);
    EXPECT_EQ(host.Node(id), "/dev/hidraw0");
    const std::string usb = host.UsbSysPath(id);
    EXPECT_EQ(usb, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1");
    EXPECT_EQ(ReadFile(usb + "/idVendor"), "0d8c\n");
    EXPECT_EQ(ReadFile(usb + "/idProduct"), "01ac\n");
    EXPECT_EQ(ReadFile(usb + "/busnum"), "1\n");
    const auto descriptor = model->ReportDescriptor();
    EXPECT_EQ(ReadFile(usb + "/1-1:1.3/0003:0D8C:01AC.0001/report_descriptor"),
              std::string(descriptor.begin(), descriptor.end()));
    EXPECT_EQ(host.SysPath(id), usb + "/1-1:1.3/0003:0D8C:01AC.0001/hidraw/hidraw0");
}

TEST(UmockdevHidHost, HotPlugUeventsReachALibudevMonitor) {
    sim::UmockdevHidHost host;
    Monitor monitor;
    auto first = std::make_shared<ScriptedHidModel>(0x0B05, 0x1855);
    auto second = std::make_shared<ScriptedHidModel>(0x0B05, 0x1842);

    // An empty `node` skips the node check; the USB events use it because they have no device node
    // to compare.
    auto expect = [&](const char* action, const char* subsystem, const std::string& node) {
        auto event = monitor.Next();
        ASSERT_TRUE(event) << "no " << action << " uevent for " << subsystem;
        EXPECT_EQ(event->action, action);
        EXPECT_EQ(event->subsystem, subsystem);
        if (!node.empty()) {
            EXPECT_EQ(event->node, node);
        }
    };
    // USB device first, hidraw node last: parents are announced first. (The
    // monitor is read after each step: umockdev aborts when more than ten
    // uevents wait unread.)
    const auto a = host.AddDevice(first);
    // Each AddDevice produces exactly two events, and both are consumed before the next step.
    expect("add", "usb", "");
    expect("add", "hidraw", "/dev/hidraw0");
    const auto b = host.AddDevice(second);
    expect("add", "usb", "");
    expect("add", "hidraw", "/dev/hidraw1");
    EXPECT_NE(host.UsbSysPath(a), host.UsbSysPath(b));

    // Removal announces the children first: the hidraw node goes before its USB parent, the
    // reverse of the add order.
    host.RemoveDevice(a);
    EXPECT_FALSE(host.IsPresent(a));
    EXPECT_TRUE(host.IsPresent(b));
    expect("remove", "hidraw", "/dev/hidraw0");
    expect("remove", "usb", "");

    // Plugged in again: the free port, a new node (the old one's handles are dead).
    const auto again = host.AddDevice(first);
    // The re-plug reuses the port that `a` freed, yet gets hidraw2, not hidraw0.
    EXPECT_EQ(host.UsbSysPath(again), host.UsbSysPath(a));
    expect("add", "usb", "");
    expect("add", "hidraw", "/dev/hidraw2");
}

// The model is scripted to unplug on its next output report. The write then fails with ENODEV, a
// remove uevent follows, the old descriptor reports a hang-up, and the node can no longer be
// opened.
TEST(UmockdevHidHost, AModelThatUnplugsDuringARequestIsRemovedWithUevents) {
    sim::UmockdevHidHost host;
    Monitor monitor;
    auto model = std::make_shared<ScriptedHidModel>(0x0B05, 0x1855);
    const auto id = host.AddDevice(model);
    // Drains the usb and hidraw add events, so the next Next() must be the removal.
    ASSERT_TRUE(monitor.Next() && monitor.Next());  // the two "add" events

    model->ScriptOutputs({sim::ModelAction::Unplug});
    const int fd = open("/dev/hidraw0", O_RDWR);
    ASSERT_GE(fd, 0);
    const std::uint8_t report[16] = {1};
    // Cleared so the ENODEV check can only reflect this write.
    errno = 0;
    EXPECT_EQ(write(fd, report, sizeof report), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_FALSE(host.IsPresent(id));
    auto removed = monitor.Next();
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->action, "remove");
    EXPECT_EQ(removed->node, "/dev/hidraw0");
    pollfd entry{fd, POLLIN, 0};
    // Only POLLIN is requested, but poll still reports the hang-up in revents and returns 1.
    ASSERT_EQ(poll(&entry, 1, 5000), 1);
    EXPECT_TRUE(entry.revents & POLLHUP);
    close(fd);
    EXPECT_EQ(open("/dev/hidraw0", O_RDWR), -1);
}

}  // namespace
}  // namespace ovra
