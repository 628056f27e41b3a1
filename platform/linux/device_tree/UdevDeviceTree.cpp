/*
 * Reads the USB device tree from udev as DeviceNodes and watches it for plugs and unplugs.
 * ListPresentDevices enumerates the usb subsystem and reads each device's facts once per call.
 * WatchChanges opens a netlink monitor inside UdevChangeSource, whose TakeChanges turns add and
 * remove events into DeviceChange records. Instance IDs come from the UdevInstanceIds helpers, and
 * RemovedNodeId rebuilds them from the event when sysfs is gone.
 */
#include "platform/linux/device_tree/UdevDeviceTree.h"

#include <libudev.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/linux/device_tree/UdevInstanceIds.h"

namespace ovra {
namespace {

// unique_ptr deleters, so each udev handle is unreferenced exactly once.
struct EnumerateDeleter {
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
struct DeviceDeleter {
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
struct MonitorDeleter {
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
using DevicePtr = std::unique_ptr<udev_device, DeviceDeleter>;

// A null udev string becomes empty, so comparisons need no null check.
std::string_view OrEmpty(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// sysfs numbers come as "3\n".
std::optional<unsigned long> ParseNumber(const char* text, int base) {
    if (!text) return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, base);
    if (end == text) return std::nullopt;
    while (*end == '\n' || *end == ' ') ++end;
    if (*end != '\0') return std::nullopt;
    return value;
}

bool IsDevType(udev_device* device, std::string_view type) {
    // A device with no devtype compares as empty and so matches no type.
    return OrEmpty(udev_device_get_devtype(device)) == type;
}

// Not owned: udev_device_get_parent_* results live as long as the child.
udev_device* ParentUsbDevice(udev_device* device) {
    return udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
}

// The USB core gives a device a new address on its bus at every attachment
// (the next free one, round-robin), while its instance ID stays the same.
std::string AttachmentOf(udev_device* usbDevice) {
    const auto bus = ParseNumber(udev_device_get_sysattr_value(usbDevice, "busnum"), 10);
    const auto address = ParseNumber(udev_device_get_sysattr_value(usbDevice, "devnum"), 10);
    if (!bus || !address) return {};
    return std::to_string(*bus) + ":" + std::to_string(*address);
}

DeviceNodeStatus StatusOf(udev_device* device) {
    // Started means a driver is bound.
    return udev_device_get_driver(device) ? DeviceNodeStatus::Started
                                          : DeviceNodeStatus::NotStarted;
}

// For a removed node sysfs is gone: the uevent's PRODUCT ("b05/1855/100")
// still names it.
std::string RemovedNodeId(udev_device* device) {
    const char* product = udev_device_get_property_value(device, "PRODUCT");
    unsigned vendorId = 0, productId = 0;
    // Example: "b05/1855/100" gives USB\VID_0B05&PID_1855. A missing or garbled PRODUCT gives an
    // empty ID.
    if (!product || std::sscanf(product, "%x/%x", &vendorId, &productId) != 2) return {};
    char id[64];
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", vendorId & 0xFFFF, productId & 0xFFFF);
    std::string result = id;
    if (IsDevType(device, "usb_interface")) {
        const std::string_view name = OrEmpty(udev_device_get_sysname(device));
        const auto dot = name.find_last_of('.');
        if (dot != std::string_view::npos) {
            // Example: sysname "1-2:1.3" gives "&MI_03"; the mask keeps two hex digits.
            std::snprintf(id, sizeof id, "&MI_%02lX",
                          std::strtoul(std::string(name.substr(dot + 1)).c_str(), nullptr, 10) & 0xFF);
            result += id;
        }
    }
    return result;
}

class UdevChangeSource final : public DeviceChangeSource {
public:
    // The source holds its own udev reference, so the context outlives the monitor even after the
    // tree is destroyed. The destructor drops the monitor first.
    UdevChangeSource(udev* context, udev_monitor* monitor) : udev_(udev_ref(context)), monitor_(monitor) {}
    ~UdevChangeSource() override {
        monitor_.reset();
        udev_unref(udev_);
    }

    // The caller polls this descriptor and then calls TakeChanges.
    int PollFd() const override { return udev_monitor_get_fd(monitor_.get()); }

    std::vector<DeviceChange> TakeChanges() override {
        std::vector<DeviceChange> changes;
        // The monitor's socket is non-blocking: this ends when nothing waits.
        while (DevicePtr device{udev_monitor_receive_device(monitor_.get())}) {
            const std::string_view action = OrEmpty(udev_device_get_action(device.get()));
            const bool add = action == "add";
            if (!add && action != "remove") continue;  // bind, change, ...: no node came or went
            const bool isDevice = IsDevType(device.get(), "usb_device");
            // Only whole devices and their interfaces are reported.
            if (!isDevice && !IsDevType(device.get(), "usb_interface")) continue;
            std::string id;
            if (add) {
                id = (isDevice ? UdevUsbDeviceInstanceId(device.get())
                               : UdevUsbInterfaceInstanceId(device.get()))
                         .value_or(std::string());
            }
            // On remove, or when the sysfs ID cannot be read, the ID comes from PRODUCT.
            if (id.empty()) id = RemovedNodeId(device.get());
            // Arrival and RemoveComplete are sent for whole devices only. Every event that passes
            // yields TreeChanged, so a device add gives two records and an interface add gives
            // one.
            if (isDevice)
                changes.push_back({add ? DeviceChangeCode::Arrival : DeviceChangeCode::RemoveComplete, id});
            changes.push_back({DeviceChangeCode::TreeChanged, id});
        }
        return changes;
    }

private:
    udev* udev_;
    std::unique_ptr<udev_monitor, MonitorDeleter> monitor_;
};

}  // namespace

// udev_new may fail; each method checks for a null context.
UdevDeviceTree::UdevDeviceTree() : udev_(udev_new()) {}

UdevDeviceTree::~UdevDeviceTree() {
    if (udev_) udev_unref(udev_);
}

// The list is emptied first, so a false return leaves it empty.
bool UdevDeviceTree::ListPresentDevices(std::vector<DeviceNode>& nodes) {
    nodes.clear();
    if (!udev_) return false;
    std::unique_ptr<udev_enumerate, EnumerateDeleter> enumerate{udev_enumerate_new(udev_)};
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "usb") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return false;
    // Every interface and device asks for its parent's ID and interface
    // count: read each device's attributes once per listing.
    struct DeviceFacts {
        std::optional<std::string> id;
        std::optional<unsigned long> interfaces;
        std::string attachment;
    };
    std::unordered_map<std::string, DeviceFacts> facts;
    // Facts are keyed by syspath. unordered_map keeps element references valid as it grows, so
    // returned references survive later insertions.
    auto factsOf = [&](udev_device* device) -> const DeviceFacts& {
        const std::string path(OrEmpty(udev_device_get_syspath(device)));
        auto it = facts.find(path);
        if (it == facts.end())
            it = facts.emplace(path, DeviceFacts{UdevUsbDeviceInstanceId(device),
                                                 ParseNumber(udev_device_get_sysattr_value(device, "bNumInterfaces"), 10),
                                                 AttachmentOf(device)})
                     .first;
        return it->second;
    };
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        const char* path = udev_list_entry_get_name(entry);
        // A device listed by the scan may vanish before it is read.
        DevicePtr device{udev_device_new_from_syspath(udev_, path)};
        DeviceNode node;
        node.sysPath = OrEmpty(path);
        if (!device) {
            nodes.push_back(std::move(node));  // listed, but gone before we could read it
            continue;
        }
        udev_device* parent = ParentUsbDevice(device.get());
        if (IsDevType(device.get(), "usb_device")) {
            const DeviceFacts& own = factsOf(device.get());
            node.instanceId = own.id;
            node.attachment = own.attachment;
        } else if (IsDevType(device.get(), "usb_interface")) {
            if (!parent) continue;
            const DeviceFacts& owner = factsOf(parent);
            // Only interfaces of devices with more than one interface become nodes; an unknown
            // count is skipped as well.
            if (!owner.interfaces || *owner.interfaces <= 1) continue;  // not composite: no node
            node.instanceId = UdevUsbInterfaceInstanceId(device.get());
            node.attachment = owner.attachment;
        } else {
            // Other usb devtypes are not nodes.
            continue;
        }
        // A node without a parent USB device keeps its default parentId.
        if (parent) node.parentId = factsOf(parent).id.value_or(std::string());
        node.status = StatusOf(device.get());
        nodes.push_back(std::move(node));
    }
    return true;
}

std::unique_ptr<DeviceChangeSource> UdevDeviceTree::WatchChanges() {
    if (!udev_) return nullptr;
    const char* source = std::getenv("OVRA_UDEV_MONITOR");
    // OVRA_UDEV_MONITOR=kernel selects raw kernel events; any other value, or none, selects udev's
    // processed events.
    const bool kernel = source && std::strcmp(source, "kernel") == 0;
    udev_monitor* monitor = udev_monitor_new_from_netlink(udev_, kernel ? "kernel" : "udev");
    if (!monitor) return nullptr;
    // Matches every devtype in usb. The monitor is released if setup fails, and nullptr is
    // returned.
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        udev_monitor_unref(monitor);
        return nullptr;
    }
    // A storm of plug events must not overflow the socket before the main
    // loop drains it.
    udev_monitor_set_receive_buffer_size(monitor, 1 << 20);
    // The source takes ownership of the monitor and its own reference to udev_.
    return std::make_unique<UdevChangeSource>(udev_, monitor);
}

}  // namespace ovra
