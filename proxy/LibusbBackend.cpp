/*
 * Opens USB devices with libusb for the proxy and runs control transfers on them, taking an
 * interface from the kernel sound driver when a request to it finds the driver holding it and the
 * policy allows. LibusbBackend::Open checks that the device is on the bus and that the interface
 * is an audio-control one, then shares one LibusbDevice per bus and address through weak pointers
 * in open_. A LibusbDevice notes a detach in the DetachRecord before detaching, and on destruction
 * gives the interface back and drops the note. ReattachLeftovers attaches the driver again to each
 * interface still noted and then clears the record.
 */
#include "proxy/LibusbBackend.h"

#include <libusb.h>

#include <optional>

namespace ovra::proxy {

namespace {

TransferOutcome Map(int e) {
    switch (e) {
        case LIBUSB_ERROR_PIPE: return TransferOutcome::Stall;
        case LIBUSB_ERROR_TIMEOUT: return TransferOutcome::Timeout;
        case LIBUSB_ERROR_NO_DEVICE: return TransferOutcome::Gone;
        case LIBUSB_ERROR_BUSY: return TransferOutcome::Busy;
        // Every code not listed here, such as LIBUSB_ERROR_IO, becomes Failed.
        case LIBUSB_ERROR_INVALID_PARAM: return TransferOutcome::TooLong;
        default: return TransferOutcome::Failed;
    }
}

class LibusbDevice final : public UsbDevice {
public:
    LibusbDevice(libusb_device_handle* handle, const UsbDeviceId& id, DebugLog& log,
                 SoundDriverPolicy& policy, DetachRecord& record)
        : handle_(handle), id_(id), log_(log), policy_(policy), record_(record) {}
    ~LibusbDevice() override {
        if (held_) GiveBack(*held_);
        libusb_close(handle_);
    }

    TransferResult Control(const ControlSetup& s, std::span<std::uint8_t> data,
                           std::chrono::milliseconds timeout) override {
        // The low five bits of bmRequestType name the recipient; only 1, an interface, needs a
        // claim, and requests to the device, an endpoint or other go straight through.
        if ((s.bmRequestType & 0x1F) != 0x01) return Transfer(s, data, timeout);
        // usbfs runs a request to an interface only for the program that
        // claimed it. A free interface is claimed for this one request, so
        // that nothing else is held longer than the request.
        std::lock_guard lock(mutex_);
        // For an interface recipient the low byte of wIndex is the interface number: wIndex 0x0203
        // names interface 3.
        const int interfaceNumber = s.wIndex & 0xFF;
        if (held_ == interfaceNumber) return Transfer(s, data, timeout);
        // mutex_ keeps this claim, transfer and release from overlapping another request's on the
        // same handle.
        const int claimed = libusb_claim_interface(handle_, interfaceNumber);
        if (claimed == LIBUSB_SUCCESS) {
            const TransferResult r = Transfer(s, data, timeout);
            libusb_release_interface(handle_, interfaceNumber);
            return r;
        }
        // Busy: another program holds it, or a kernel driver (the sound driver).
        if (claimed == LIBUSB_ERROR_BUSY && libusb_kernel_driver_active(handle_, interfaceNumber) == 1) {
            if (!TakeFromSoundDriver(interfaceNumber)) return {TransferOutcome::Busy, 0};
            // The interface now stays claimed in held_ until the device is destroyed, so later
            // requests to it skip the claim.
            return Transfer(s, data, timeout);
        }
        return {Map(claimed), 0};
    }

private:
    TransferResult Transfer(const ControlSetup& s, std::span<std::uint8_t> data,
                            std::chrono::milliseconds timeout) {
        // libusb_control_transfer returns the bytes moved, or a negative libusb error that Map
        // translates.
        const int r = libusb_control_transfer(handle_, s.bmRequestType, s.bRequest, s.wValue, s.wIndex,
                                              data.data(), s.wLength, static_cast<unsigned>(timeout.count()));
        if (r < 0) return {Map(r), 0};
        return {TransferOutcome::Ok, static_cast<std::size_t>(r)};
    }

    // Detaches the sound driver for the rest of this open when the user
    // allows it; the note goes first, so a proxy that dies meanwhile leaves
    // what the next one needs to attach it again.
    bool TakeFromSoundDriver(int interfaceNumber) {
        // refused_ makes one refusal last for this open, so the policy hears of it once and no
        // later request tries again.
        if (refused_) return false;  // told once for this open
        if (!policy_.DetachAllowed()) {
            refused_ = true;
            policy_.Refused(id_, interfaceNumber);
            return false;
        }
        const DetachedInterface entry{id_, interfaceNumber};
        // The note is written before the detach, so a proxy that dies after detaching leaves the
        // entry for the next one.
        if (!record_.Add(entry)) {
            refused_ = true;
            log_.Printf("KvsUpx: bus %d device %d: the sound driver stays on interface %d: without a note "
                        "of it, nothing could attach it again if this proxy ended\n",
                        id_.bus, id_.address, interfaceNumber);
            return false;
        }
        int r = libusb_detach_kernel_driver(handle_, interfaceNumber);
        // LIBUSB_ERROR_NOT_FOUND means no driver was attached any more, so the interface is
        // claimed anyway.
        if (r == LIBUSB_SUCCESS || r == LIBUSB_ERROR_NOT_FOUND) r = libusb_claim_interface(handle_, interfaceNumber);
        if (r != LIBUSB_SUCCESS) {
            // On failure the driver is attached again and the note dropped, so the record matches
            // the device.
            libusb_attach_kernel_driver(handle_, interfaceNumber);
            record_.Remove(entry);
            log_.Printf("KvsUpx: bus %d device %d: cannot take interface %d from the sound driver: %s\n",
                        id_.bus, id_.address, interfaceNumber, libusb_error_name(r));
            return false;
        }
        held_ = interfaceNumber;
        log_.Printf("KvsUpx: bus %d device %d: the sound driver is detached from interface %d until the "
                    "device is closed (allowed by the settings); the headset has no sound card until then\n",
                    id_.bus, id_.address, interfaceNumber);
        return true;
    }

    void GiveBack(int interfaceNumber) {
        // The interface is released first because the kernel driver cannot be attached while this
        // handle holds it.
        libusb_release_interface(handle_, interfaceNumber);
        const int r = libusb_attach_kernel_driver(handle_, interfaceNumber);
        if (r == LIBUSB_SUCCESS) {
            log_.Printf("KvsUpx: bus %d device %d: the sound driver is attached to interface %d again\n",
                        id_.bus, id_.address, interfaceNumber);
        } else if (r != LIBUSB_ERROR_NO_DEVICE) {
            // The note stays: the next proxy start tries again.
            log_.Printf("KvsUpx: bus %d device %d: cannot attach the sound driver to interface %d again: %s\n",
                        id_.bus, id_.address, interfaceNumber, libusb_error_name(r));
            return;
        }
        // Attached, or the device is gone (plugged in again it gets its driver).
        record_.Remove({id_, interfaceNumber});
    }

    libusb_device_handle* handle_;
    const UsbDeviceId id_;
    DebugLog& log_;
    SoundDriverPolicy& policy_;
    DetachRecord& record_;
    std::mutex mutex_;
    std::optional<int> held_;  // the interface taken from the sound driver for this open
    bool refused_ = false;
};

// The interface is an audio-control interface (class 1, subclass 1).
bool IsBridgeInterface(libusb_device* device, int interfaceNumber) {
    // The active configuration is read first, configuration 0 when that fails; the interface
    // counts as audio control if any of its alternate settings matches.
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS)
        return false;
    bool ok = false;
    for (int i = 0; i < config->bNumInterfaces && !ok; ++i) {
        const libusb_interface& intf = config->interface[i];
        for (int a = 0; a < intf.num_altsetting && !ok; ++a) {
            const libusb_interface_descriptor& d = intf.altsetting[a];
            ok = d.bInterfaceNumber == interfaceNumber && d.bInterfaceClass == LIBUSB_CLASS_AUDIO &&
                 d.bInterfaceSubClass == 1;
        }
    }
    libusb_free_config_descriptor(config);
    return ok;
}

UsbDeviceId IdOf(libusb_device* device) {
    // Bus and address are always set; vendor and product keep their defaults when the device
    // descriptor cannot be read.
    UsbDeviceId id;
    id.bus = libusb_get_bus_number(device);
    id.address = libusb_get_device_address(device);
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(device, &d) == LIBUSB_SUCCESS) {
        id.vendor = d.idVendor;
        id.product = d.idProduct;
    }
    return id;
}

// The devices present now; freed with the list.
class DeviceList {
public:
    // A negative count means the list could not be read: Find then returns null and the destructor
    // frees nothing.
    explicit DeviceList(libusb_context* context) : count_(libusb_get_device_list(context, &list_)) {}
    ~DeviceList() {
        // Freeing with 1 drops the list's reference to each device, so a pointer from Find is used
        // only while the list lives; libusb_open keeps its own reference to the device.
        if (count_ >= 0) libusb_free_device_list(list_, 1);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    libusb_device* Find(int bus, int address) const {
        for (ssize_t i = 0; i < count_; ++i)
            if (libusb_get_bus_number(list_[i]) == bus && libusb_get_device_address(list_[i]) == address)
                return list_[i];
        return nullptr;
    }

private:
    libusb_device** list_ = nullptr;
    ssize_t count_;
};

}  // namespace

LibusbBackend::LibusbBackend(DebugLog& log, SoundDriverPolicy& policy, DetachRecord& record)
    : log_(log), policy_(policy), record_(record) {
    // A failed init leaves context_ null: Open then fails with GenFailure and ReattachLeftovers
    // does nothing.
    const int r = libusb_init(&context_);
    if (r != LIBUSB_SUCCESS) {
        log_.Printf("KvsUpx: libusb_init failed: %s\n", libusb_error_name(r));
        context_ = nullptr;
    }
}

LibusbBackend::~LibusbBackend() {
    {
        std::lock_guard lock(mutex_);
        // open_ holds only weak pointers, so clearing it destroys no device.
        open_.clear();
    }
    if (context_) libusb_exit(context_);
}

std::shared_ptr<UsbDevice> LibusbBackend::Open(const InterfaceLocation& where, ProxyError& error) {
    std::lock_guard lock(mutex_);
    error = ProxyError::Ok;
    if (!context_) {
        error = ProxyError::GenFailure;
        return nullptr;
    }
    const auto key = std::make_pair(int{where.bus}, int{where.address});
    const DeviceList devices(context_);
    libusb_device* found = devices.Find(where.bus, where.address);
    if (!found) {
        error = ProxyError::DeviceNotConnected;
        return nullptr;
    }
    if (!IsBridgeInterface(found, where.interfaceNumber)) {
        error = ProxyError::InvalidParameter;
        return nullptr;
    }
    // A device already open for this bus and address is shared, even when a different interface
    // was asked for; the interface check above still runs on each call.
    if (auto shared = open_[key].lock()) return shared;
    libusb_device_handle* handle = nullptr;
    const int r = libusb_open(found, &handle);
    if (r != LIBUSB_SUCCESS) {
        error = r == LIBUSB_ERROR_ACCESS      ? ProxyError::AccessDenied
                : r == LIBUSB_ERROR_NO_DEVICE ? ProxyError::DeviceNotConnected
                                              : ProxyError::GenFailure;
        return nullptr;
    }
    auto result = std::make_shared<LibusbDevice>(handle, IdOf(found), log_, policy_, record_);
    open_[key] = result;
    return result;
}

void LibusbBackend::ReattachLeftovers() {
    const std::vector<DetachedInterface> left = record_.Load();
    // Without a context the record is left as it is, so the entries are not cleared.
    if (left.empty() || !context_) return;
    const DeviceList devices(context_);
    for (const DetachedInterface& e : left) {
        libusb_device* found = devices.Find(e.device.bus, e.device.address);
        libusb_device_handle* handle = nullptr;
        // Comparing vendor and product as well skips a different device that now has the noted bus
        // and address.
        if (!found || !(IdOf(found) == e.device) || libusb_open(found, &handle) != LIBUSB_SUCCESS) {
            // Gone (or another device now): plugged in again, it got its driver.
            continue;
        }
        // Only an interface that nobody holds is given back to the kernel.
        if (libusb_kernel_driver_active(handle, e.interfaceNumber) == 0) {
            const int r = libusb_attach_kernel_driver(handle, e.interfaceNumber);
            if (r == LIBUSB_SUCCESS)
                log_.Printf("KvsUpx: bus %d device %d: the sound driver is attached to interface %d again "
                            "(an earlier proxy ended while it was detached)\n",
                            e.device.bus, e.device.address, e.interfaceNumber);
            else
                log_.Printf("KvsUpx: bus %d device %d: cannot attach the sound driver to interface %d again: %s\n",
                            e.device.bus, e.device.address, e.interfaceNumber, libusb_error_name(r));
        }
        libusb_close(handle);
    }
    // The record is cleared once every entry has been tried, whether or not each attach succeeded.
    record_.Clear();
}

}  // namespace ovra::proxy
