/*
 * Builds umockdev record text for a PCI controller at kControllerSysPath, its usb1 root hub and
 * devices on bus 1 below it. PathsOf turns a placement's port, device number and ids into sysfs
 * paths relative to /sys and into /dev nodes. DeviceRecords calls PathsOf, so the records and the
 * paths callers use always agree. Each record ends in a blank line, and each A: value carries an
 * escaped \n as its file's trailing newline. HID devices get four records, returned parent first;
 * usbfs devices get the usb_device and then one record per interface.
 */
#include "sim/umockdev/SysfsChain.h"

#include <cstdio>

namespace ovra::sim {
namespace {

// snprintf cuts the output at 255 characters. Callers pass only short path pieces and property
// lines.
std::string Format(const char* format, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// Attribute values: backslash escaping as the record format wants.
std::string Escape(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// Gives two lowercase hex digits per byte with no separators, so {0x12, 0x01} becomes "1201". pair
// holds the two digits plus the terminator.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

// The HID interface number: the interface path ends in :1.3 and HID_PHYS in input3.
constexpr int kInterfaceNumber = 3;
constexpr int kUsbfsMajor = 189;

// The root hub's device and configuration descriptors (a USB 2.0 hub with
// one interrupt endpoint), as its sysfs "descriptors" file holds them.
const std::vector<std::uint8_t> kRootHubDescriptors = {
    18, 1, 0x00, 0x02, 9, 0, 1, 64, 0x6b, 0x1d, 0x02, 0x00, 0x00, 0x06, 3, 2, 1, 1,
    9, 2, 25, 0, 1, 1, 0, 0xE0, 0,
    9, 4, 0, 0, 1, 9, 0, 0, 0,
    7, 5, 0x81, 3, 4, 0, 12};

}  // namespace

UsbHidPaths PathsOf(const UsbHidPlacement& p) {
    UsbHidPaths paths;
    // For example, port 2, vendor 0x1234, product 0xABCD, instance 1 and hidraw 0 give
    // .../usb1/1-2, then 1-2:1.3, then 0003:1234:ABCD.0001, then hidraw/hidraw0, with node
    // /dev/hidraw0.
    paths.usbDevice = RootHubSysPath() + Format("/1-%d", p.port);
    paths.interface = paths.usbDevice + Format("/1-%d:1.%d", p.port, kInterfaceNumber);
    paths.hid = paths.interface + Format("/0003:%04X:%04X.%04X", p.vendorId, p.productId, p.hidInstance);
    paths.hidraw = paths.hid + Format("/hidraw/hidraw%d", p.hidrawIndex);
    paths.node = Format("/dev/hidraw%d", p.hidrawIndex);
    return paths;
}

std::string RootHubSysPath() { return std::string(kControllerSysPath) + "/usb1"; }

std::string ControllerRecord() {
    const std::string controller = kControllerSysPath;
    // Two records in one string: the root hub first, then its parent controller. The root hub
    // takes device number 1 and minor 0 on kUsbfsMajor.
    return "P: " + RootHubSysPath() + "\nN: bus/usb/001/001\n"
           "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
           "E: DEVNAME=/dev/bus/usb/001/001\nE: BUSNUM=001\nE: DEVNUM=001\n" +
           Format("E: MAJOR=%d\nE: MINOR=0\n", kUsbfsMajor) +
           "A: idVendor=1d6b\\n\nA: idProduct=0002\\n\nA: busnum=1\\n\nA: devnum=1\\n\n"
           "A: bDeviceClass=09\\n\nA: bConfigurationValue=1\\n\nA: speed=480\\n\nA: devpath=0\\n\n"
           "H: descriptors=" + Hex(kRootHubDescriptors) + "\n\n"
           "P: " + controller + "\n"
           "E: SUBSYSTEM=pci\nE: DRIVER=xhci_hcd\nA: class=0x0c0330\\n\n\n";
}

std::vector<std::string> DeviceRecords(const UsbHidPlacement& p) {
    const UsbHidPaths paths = PathsOf(p);
    // Escaped once, then used in both HID_NAME and the product attribute.
    const std::string name = Escape(p.productName);
    std::vector<std::string> records;
    std::string r;
    // Built from the hidraw node upward and reversed on return.
    r += "P: " + paths.hidraw + "\n";
    r += Format("N: hidraw%d\n", p.hidrawIndex);
    r += "E: SUBSYSTEM=hidraw\n";
    // The hidraw minor equals its index, so the node is kHidrawMajor:index in both MAJOR/MINOR and
    // the dev attribute.
    r += Format("E: DEVNAME=/dev/hidraw%d\nE: MAJOR=%d\nE: MINOR=%d\n", p.hidrawIndex, kHidrawMajor, p.hidrawIndex);
    r += Format("A: dev=%d:%d\\n\n\n", kHidrawMajor, p.hidrawIndex);
    records.push_back(std::move(r));
    r.clear();

    r += "P: " + paths.hid + "\n";
    r += "E: SUBSYSTEM=hid\nE: DRIVER=hid-generic\n";
    // HID_ID and MODALIAS widen the ids to eight hex digits (0x1234 becomes 00001234), while the
    // hid directory name uses four.
    r += Format("E: HID_ID=0003:%08X:%08X\n", p.vendorId, p.productId);
    r += "E: HID_NAME=" + name + "\n";
    r += Format("E: HID_PHYS=usb-0000:00:14.0-%d/input%d\n", p.port, kInterfaceNumber);
    r += Format("E: MODALIAS=hid:b0003g0001v%08Xp%08X\n", p.vendorId, p.productId);
    r += "H: report_descriptor=" + Hex(p.reportDescriptor) + "\n\n";
    records.push_back(std::move(r));
    r.clear();

    r += "P: " + paths.interface + "\n";
    r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=usbhid\nE: INTERFACE=3/0/0\n";
    r += Format("A: bInterfaceClass=03\\n\nA: bInterfaceSubClass=00\\n\nA: bInterfaceProtocol=00\\n\n"
                "A: bInterfaceNumber=%02d\\n\nA: bAlternateSetting= 0\\n\nA: bNumEndpoints=02\\n\n\n",
                kInterfaceNumber);
    records.push_back(std::move(r));
    r.clear();

    r += "P: " + paths.usbDevice + "\n";
    r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
    // PRODUCT uses unpadded lowercase hex, for example 1234/abcd/100, while idVendor and idProduct
    // are padded to four digits.
    r += Format("E: BUSNUM=001\nE: DEVNUM=%03d\nE: PRODUCT=%x/%x/100\n", p.devnum, p.vendorId, p.productId);
    r += Format("A: idVendor=%04x\\n\nA: idProduct=%04x\\n\nA: busnum=1\\n\nA: devnum=%d\\n\n", p.vendorId,
                p.productId, p.devnum);
    r += "A: bcdDevice=0100\\n\nA: bDeviceClass=00\\n\nA: bNumInterfaces= 4\\n\nA: speed=12\\n\n";
    r += "A: product=" + name + "\\n\n\n";
    records.push_back(std::move(r));
    // Parents first, the order in which the kernel announces them.
    return {records.rbegin(), records.rend()};
}

UsbfsPaths PathsOf(const UsbfsPlacement& p) {
    UsbfsPaths paths;
    paths.usbDevice = RootHubSysPath() + Format("/1-%d", p.port);
    for (std::size_t i = 0; i < p.interfaces.size(); ++i)
        paths.interfaces.push_back(paths.usbDevice + Format("/1-%d:1.%zu", p.port, i));
    // For example, devnum 5 gives the node /dev/bus/usb/001/005 and minor 4.
    paths.node = Format("/dev/bus/usb/001/%03d", p.devnum);
    paths.major = kUsbfsMajor;
    paths.minor = p.devnum - 1;  // bus 1: (bus - 1) * 128 + address - 1
    return paths;
}

std::vector<std::string> DeviceRecords(const UsbfsPlacement& p) {
    const UsbfsPaths paths = PathsOf(p);
    std::vector<std::string> records;
    std::string r;
    r += "P: " + paths.usbDevice + "\n";
    // substr(5) drops the leading "/dev/", which leaves the node name relative to /dev,
    // bus/usb/001/DDD.
    r += "N: " + paths.node.substr(5) + "\n";
    r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
    r += "E: DEVNAME=" + paths.node + Format("\nE: BUSNUM=001\nE: DEVNUM=%03d\n", p.devnum);
    r += Format("E: MAJOR=%d\nE: MINOR=%d\nE: PRODUCT=%x/%x/%x\n", paths.major, paths.minor, p.vendorId,
                p.productId, p.bcdDevice);
    // devpath is just the port, because the device hangs directly off the root hub.
    r += Format("A: busnum=1\\n\nA: devnum=%d\\n\nA: devpath=%d\\n\n", p.devnum, p.port);
    r += Format("A: idVendor=%04x\\n\nA: idProduct=%04x\\n\nA: bcdDevice=%04x\\n\n", p.vendorId, p.productId,
                p.bcdDevice);
    r += Format("A: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\nA: bNumInterfaces= %zu\\n\n",
                p.interfaces.size());
    r += "A: speed=480\\n\nA: product=" + Escape(p.productName) + "\\n\n";
    r += "H: descriptors=" + Hex(p.descriptors) + "\n\n";
    records.push_back(std::move(r));
    for (std::size_t i = 0; i < p.interfaces.size(); ++i) {
        const auto& intf = p.interfaces[i];
        r.clear();
        r += "P: " + paths.interfaces[i] + "\n";
        // INTERFACE gives class/subclass/protocol in decimal with the protocol fixed at 0, while
        // the attributes below give the same numbers in two-digit hex. For example, class 1 and
        // subclass 2 give 1/2/0 and 01, 02.
        r += Format("E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: INTERFACE=%d/%d/0\n", intf.interfaceClass,
                    intf.subclass);
        r += Format("A: bInterfaceNumber=%02zx\\n\nA: bInterfaceClass=%02x\\n\nA: bInterfaceSubClass=%02x\\n\n"
                    "A: bAlternateSetting= 0\\n\n\n",
                    i, intf.interfaceClass, intf.subclass);
        records.push_back(std::move(r));
    }
    // Returned in build order, which is already parent first, so no reversal is needed as it is
    // for the HID chain.
    return records;
}

}  // namespace ovra::sim
