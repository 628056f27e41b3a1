#pragma once
// One umockdev testbed with the USB controller and root hub that every device
// host of a process plugs into. umockdev allows one testbed per process (it
// sets UMOCKDEV_DIR process-wide), so a process that hosts HID devices and a
// usbfs bridge chip at the same time hands the same bed to both hosts:
//
//   auto bed = std::make_shared<ovra::sim::UsbTestbed>();
//   ovra::sim::UmockdevHidHost hid(bed, {});           // the microphone on hidraw
//   ovra::sim::UsbfsHost bridge(bed, chip, {});        // the bridge chip on usbfs
//
// The bed hands out what the bus owns: root-hub ports (the lowest free one,
// as a person plugging in picks) and device addresses (never reused while the
// bed lives, as the USB core counts them). Calls into the testbed are made
// with Lock() held; the hosts' device-side callbacks never take it.
//
// The process must run under the umockdev preload library.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace ovra::sim {

class UsbTestbed {
public:
    // Throws std::runtime_error outside the preload library or when the
    // testbed rejects the controller.
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // True when this process runs under the umockdev preload library.
    static bool InMockEnvironment();

    // The testbed root: UMOCKDEV_DIR for processes that should see the devices.
    const std::string& RootDir() const { return rootDir_; }
    // "UMOCKDEV_DIR=..." and "LD_PRELOAD=..." for a child process.
    std::vector<std::string> ChildEnvironment() const;

    UMockdevTestbed* Testbed() const { return testbed_; }
    std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }

    int Bus() const { return 1; }
    // The root hub's sysfs path ("/sys/devices/.../usb1"), the parent of the
    // devices plugged into the bus.
    std::string RootHubSysPath() const;
    // The lowest free root-hub port, taken until FreePort.
    int TakePort();
    void FreePort(int port);
    // The next device address on the bus (2, 3, ...; the root hub is 1).
    int NextAddress();

private:
    UMockdevTestbed* testbed_ = nullptr;
    std::string rootDir_;
    std::mutex mutex_;  // testbed calls
    std::mutex busMutex_;
    std::set<int> ports_;
    int nextAddress_ = 2;
};

}  // namespace ovra::sim
