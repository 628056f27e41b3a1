/*
 * Simulates the kernel's usbfs node for a bridge-chip model inside a umockdev testbed. A host
 * thread runs its own GLib main context, and every ioctl on the node arrives there through
 * IoctlThunk and is answered by OnIoctl. Control URBs go to the model, and their completions wait
 * in a per-client queue until the program reaps them. Each node is backed by a pty whose output
 * flow is on only while some client has completions waiting; closing the master hangs the node up
 * when the device goes. Plug, Unplug and the destructor hand their work to the host thread, and
 * the getters read the current device under stateMutex. Each client object gets an id stored as
 * qdata, and its end is passed back to the host thread through a shared GoneBox, which drops it
 * once the host has ended.
 */
#include "sim/bridge_chip/UsbfsHost.h"

#include "sim/bridge_chip/InterfaceBindings.h"
#include "sim/umockdev/SysfsChain.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <termios.h>
#include <unistd.h>
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace ovra::sim {

struct UsbfsHost::Impl {
    std::shared_ptr<UsbTestbed> bed;
    Options options;
    UMockdevTestbed* testbed = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    // Set by Run after the first Attach and by Plug after each later one; read from any thread
    // through Ok().
    std::atomic<bool> ok{false};
    // Both are bumped on the host thread and read elsewhere. Every SUBMITURB counts, even a failed
    // one, and every reap call counts, even one answered with EAGAIN.
    std::atomic<std::size_t> submitted{0}, reaps{0};

    // host-thread state
    struct ClientState {
        std::deque<std::uint64_t> done;  // completed URBs waiting to be reaped
        std::set<std::uint64_t> stuck;   // URBs the device never completes
    };

    // One plugged-in (or formerly plugged-in) device. Kept until the host
    // ends, so that the node handler's user data stays valid for programs
    // that still hold the old node: they get ENODEV.
    struct Device {
        Impl* impl = nullptr;
        BridgeChipModel* model = nullptr;
        UsbfsPlacement placement;
        UsbfsPaths paths;
        UMockdevIoctlBase* handler = nullptr;
        // The pty pair behind the node. Closing master hangs up whoever has the slave open, and
        // tcflow switches the slave's output on and off.
        int master = -1, slave = -1;
        bool gone = false;       // host thread
        bool inTestbed = false;  // its sysfs entries exist
        // Mirrors the last tcflow state, so UpdateFlow calls tcflow only on a change. Attach
        // starts it off.
        bool flowOn = true;
        // Programs with the node open, by an id of ours: umockdev reuses the
        // address of a client object that went away for the next one.
        std::map<std::uint64_t, ClientState> clients;
        InterfaceBindings bindings;  // the device's two interfaces

        // Two interfaces, matching the two interface entries Attach gives the placement.
        Device(Impl* i, BridgeChipModel* m, bool soundDriver) : impl(i), model(m), bindings(2, soundDriver) {}
    };
    std::vector<std::unique_ptr<Device>> devices;  // the last one is the current one
    // What other threads read of the current device.
    mutable std::mutex stateMutex;
    // The last device attached. It stays set after that device is gone, so the getters still
    // report its node and address; plugged turns false when it is marked gone.
    Device* current = nullptr;
    bool plugged = false;

    // Ids start at 1. That way 0, which InterfaceBindings reads as nobody, is never handed out,
    // and a null qdata pointer in IdOf means "no id yet".
    std::uint64_t lastClientId = 0;
    GQuark idQuark = g_quark_from_static_string("ovra-usbfs-client-id");

    // Where a client object's end is reported: umockdev lets it go on a
    // thread of its own, possibly after the host is gone.
    struct GoneBox {
        std::mutex mutex;
        Impl* impl = nullptr;  // null once the host ends
        std::vector<std::uint64_t> ids;
    };
    struct GoneToken {
        std::shared_ptr<GoneBox> box;
        std::uint64_t id;
    };
    // Every GoneToken shares this box, so it lasts as long as any client object still carries a
    // weak ref, even past the Impl.
    std::shared_ptr<GoneBox> goneBox = std::make_shared<GoneBox>();

    Impl(std::shared_ptr<UsbTestbed> b, Options o) : bed(std::move(b)), options(o) { goneBox->impl = this; }

    // Turns InterfaceBindings' convention into an ioctl answer. A negative errno fails the call
    // with that errno; 0 or more is returned as the result, such as Connect's 1 for a bound
    // driver.
    static void Finish(UMockdevIoctlClient* client, int result) {
        if (result < 0) Complete(client, -1, -result);
        else Complete(client, result, 0);
    }

    // Example: two clients, one holding two completed URBs, makes any true and turns flow on. Once
    // both are reaped it goes off again. A device whose slave is already closed is skipped.
    static void UpdateFlow(Device& device) {
        bool any = false;
        for (auto& [c, s] : device.clients) any = any || !s.done.empty();
        if (any != device.flowOn && device.slave >= 0) {
            tcflow(device.slave, any ? TCOON : TCOOFF);
            device.flowOn = any;
        }
    }

    // The device is gone from now on (host thread): every later call fails,
    // the node hangs up.
    void MarkGone(Device& device) {
        // Repeated calls stop here, so master is closed only once.
        if (device.gone) return;
        device.gone = true;
        if (device.master >= 0) {
            ::close(device.master);  // the slave side hangs up: clients see POLLERR|POLLHUP
            device.master = -1;
        }
        std::lock_guard lock(stateMutex);
        // Marking an older device gone leaves plugged alone; only the current device decides it.
        if (current == &device) plugged = false;
    }

    // Gone, and then "remove" uevents (when `announce`) and sysfs forgets it.
    void Remove(Device& device, bool announce) {
        MarkGone(device);
        // A second Remove stops here, so sysfs is cleared, the slave closed and the port freed
        // only once.
        if (!device.inTestbed) return;
        device.inTestbed = false;
        {
            auto testbedLock = bed->Lock();
            // Children first, as the kernel takes a device apart.
            std::vector<std::string> paths(device.paths.interfaces.rbegin(), device.paths.interfaces.rend());
            paths.push_back(device.paths.usbDevice);
            if (announce)
                for (const std::string& path : paths) umockdev_testbed_uevent(testbed, ("/sys" + path).c_str(), "remove");
            for (const std::string& path : paths) umockdev_testbed_remove_device(testbed, ("/sys" + path).c_str());
            ::unlink((bed->RootDir() + device.paths.node).c_str());
            ::unlink((bed->RootDir() + "/sys/dev/char/" + std::to_string(device.paths.major) + ":" +
                      std::to_string(device.paths.minor)).c_str());
        }
        if (device.slave >= 0) ::close(device.slave);
        device.slave = -1;
        // Hands the port back to the bed.
        bed->FreePort(device.placement.port);
    }

    static void Complete(UMockdevIoctlClient* client, long result, int error) {
        umockdev_ioctl_client_complete(client, result, error);
    }

    // Reads the ioctl argument's own bytes (at most 8) as an integer. For SUBMITURB and DISCARDURB
    // this is the URB pointer the program passed, used as the URB's identity and written back by
    // REAP.
    static std::uint64_t ArgValue(UMockdevIoctlData* arg) {
        std::uint64_t v = 0;
        std::memcpy(&v, arg->data, std::min<std::size_t>(sizeof v, static_cast<std::size_t>(arg->data_len)));
        return v;
    }

    template <typename T>
    static void Put(UMockdevIoctlData* data, std::size_t offset, T value) {
        // Writes the value's bytes at `offset` into the resolved block, which umockdev copies back
        // into the program's memory.
        umockdev_ioctl_data_update(data, offset, reinterpret_cast<guint8*>(&value), sizeof value);
    }

    gboolean OnIoctl(Device& device, UMockdevIoctlClient* client) {
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        // Once a device is gone, every ioctl on its old node fails with ENODEV, even from programs
        // that opened it earlier.
        if (device.gone) {
            Complete(client, -1, ENODEV);
            return TRUE;
        }
        const std::uint64_t id = IdOf(client);
        // A client's first ioctl creates its entry; OnVanished erases it when the client object
        // ends.
        ClientState& state = device.clients[id];
        InterfaceBindings& bindings = device.bindings;
        GError* error = nullptr;
        switch (request) {
            case USBDEVFS_GET_CAPABILITIES: {
                UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, 4, &error);
                if (!caps) break;
                Put<std::uint32_t>(caps, 0,
                                   USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                       USBDEVFS_CAP_NO_PACKET_SIZE_LIM);
                Complete(client, 0, 0);
                return TRUE;
            }
            case USBDEVFS_SUBMITURB:
                Submit(device, client, state, arg);
                return TRUE;
            case USBDEVFS_REAPURBNDELAY:
            case USBDEVFS_REAPURB: {
                ++reaps;
                // Both reap variants answer EAGAIN when nothing waits, so REAPURB never blocks
                // here.
                if (state.done.empty()) {
                    Complete(client, -1, EAGAIN);
                    return TRUE;
                }
                UMockdevIoctlData* where = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
                if (!where) break;
                // Writes the URB address back through the caller's pointer, oldest completion
                // first.
                Put<std::uint64_t>(where, 0, state.done.front());
                state.done.pop_front();
                Complete(client, 0, 0);
                UpdateFlow(device);
                return TRUE;
            }
            case USBDEVFS_DISCARDURB: {
                const std::uint64_t address = ArgValue(arg);
                // Only a URB the model timed out can be discarded; a completed or unknown address
                // gives EINVAL. A discarded URB completes with status -ENOENT and length 0 and is
                // reaped like any other.
                if (!state.stuck.erase(address)) {
                    Complete(client, -1, EINVAL);
                    return TRUE;
                }
                UMockdevIoctlData* urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
                if (!urb) break;
                Put<int>(urb, offsetof(usbdevfs_urb, status), -ENOENT);
                Put<int>(urb, offsetof(usbdevfs_urb, actual_length), 0);
                state.done.push_back(address);
                Complete(client, 0, 0);
                UpdateFlow(device);
                return TRUE;
            }
            case USBDEVFS_CLAIMINTERFACE:
            case USBDEVFS_RELEASEINTERFACE: {
                UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, 4, &error);
                if (!number) break;
                unsigned interfaceNumber = 0;
                // InterfaceBindings rejects numbers of 2 and above with -ENOENT.
                std::memcpy(&interfaceNumber, number->data, 4);
                Finish(client, request == USBDEVFS_CLAIMINTERFACE ? bindings.Claim(interfaceNumber, id)
                                                                  : bindings.Release(interfaceNumber, id));
                return TRUE;
            }
            case USBDEVFS_DISCONNECT_CLAIM: {
                UMockdevIoctlData* dc = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_disconnect_claim), &error);
                if (!dc) break;
                usbdevfs_disconnect_claim claim{};
                std::memcpy(&claim, dc->data, sizeof claim);
                // A name that fills the whole field loses its last byte instead of being read past
                // the array.
                claim.driver[sizeof claim.driver - 1] = '\0';
                Finish(client, bindings.DisconnectClaim(claim.interface, id, claim.flags, claim.driver));
                return TRUE;
            }
            case USBDEVFS_GETDRIVER: {
                UMockdevIoctlData* gd = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), &error);
                if (!gd) break;
                usbdevfs_getdriver get{};
                std::memcpy(&get, gd->data, sizeof get);
                std::string name;
                const int r = bindings.DriverName(get.interface, &name);
                if (r == 0) {
                    std::memset(get.driver, 0, sizeof get.driver);
                    // The field is zeroed first, so a short name is padded with zeros. On failure
                    // (for example -ENODATA for a free interface) nothing is written back.
                    std::memcpy(get.driver, name.data(), std::min(name.size(), sizeof get.driver - 1));
                    umockdev_ioctl_data_update(gd, 0, reinterpret_cast<guint8*>(&get), sizeof get);
                }
                Finish(client, r);
                return TRUE;
            }
            case USBDEVFS_IOCTL: {
                UMockdevIoctlData* io = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), &error);
                if (!io) break;
                usbdevfs_ioctl command{};
                std::memcpy(&command, io->data, sizeof command);
                const auto number = static_cast<unsigned>(command.ifno);
                // Only DISCONNECT and CONNECT are understood inside USBDEVFS_IOCTL. Connect's 1
                // passes through Finish as the ioctl result.
                if (static_cast<unsigned long>(command.ioctl_code) == USBDEVFS_DISCONNECT)
                    Finish(client, bindings.Disconnect(number));
                else if (static_cast<unsigned long>(command.ioctl_code) == USBDEVFS_CONNECT)
                    Finish(client, bindings.Connect(number));
                else
                    Complete(client, -1, ENOTTY);
                return TRUE;
            }
            case USBDEVFS_CONNECTINFO: {
                UMockdevIoctlData* info = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_connectinfo), &error);
                if (!info) break;
                // Reports the device's address with slow set to 0.
                usbdevfs_connectinfo ci{static_cast<unsigned>(device.placement.devnum), 0};
                umockdev_ioctl_data_update(info, 0, reinterpret_cast<guint8*>(&ci), sizeof ci);
                Complete(client, 0, 0);
                return TRUE;
            }
            case USBDEVFS_GET_SPEED:
                Complete(client, 3, 0);  // high speed
                return TRUE;
            case USBDEVFS_SETCONFIGURATION:
            case USBDEVFS_SETINTERFACE:
            case USBDEVFS_CLEAR_HALT:
            case USBDEVFS_RESETEP:
            case USBDEVFS_RESET:
                // These succeed without touching the model or the bindings.
                Complete(client, 0, 0);
                return TRUE;
            default:
                Complete(client, -1, ENOTTY);
                return TRUE;
        }
        // Reached only through a break, when resolving the argument's memory failed.
        if (error) g_error_free(error);
        Complete(client, -1, EFAULT);
        return TRUE;
    }

    void Submit(Device& device, UMockdevIoctlClient* client, ClientState& state, UMockdevIoctlData* arg) {
        ++submitted;
        GError* error = nullptr;
        // The URB's own address is taken first, because it is what REAP later writes back.
        const std::uint64_t address = ArgValue(arg);
        UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
        if (!urbData) {
            if (error) g_error_free(error);
            Complete(client, -1, EFAULT);
            return;
        }
        usbdevfs_urb urb;
        std::memcpy(&urb, urbData->data, sizeof urb);
        // Only control transfers on endpoint 0 are served, and the buffer must at least hold the
        // 8-byte setup packet.
        if (urb.type != USBDEVFS_URB_TYPE_CONTROL || urb.endpoint != 0 || urb.buffer_length < 8) {
            Complete(client, -1, EINVAL);
            return;
        }
        UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
            urbData, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb.buffer_length), &error);
        if (!buffer) {
            if (error) g_error_free(error);
            Complete(client, -1, EFAULT);
            return;
        }
        const std::uint8_t* raw = buffer->data;
        // Little-endian fields from the first 8 bytes. Example: 80 06 00 01 00 00 12 00 gives
        // wValue 0x0100 and wLength 18.
        SetupPacket s{raw[0], raw[1], static_cast<std::uint16_t>(raw[2] | raw[3] << 8),
                      static_cast<std::uint16_t>(raw[4] | raw[5] << 8),
                      static_cast<std::uint16_t>(raw[6] | raw[7] << 8)};
        // The data stage must fit after the setup packet. With buffer_length 20, wLength can be at
        // most 12.
        if (s.wLength > static_cast<std::size_t>(urb.buffer_length) - 8) {
            Complete(client, -1, EINVAL);
            return;
        }
        // usbfs runs a request to an interface only for the client that
        // claimed it, or claims it on the fly when nobody holds it; while the
        // sound driver holds it, the request fails.
        if ((s.bmRequestType & 0x1F) == 0x01) {
            // Recipient 1 means an interface, and the low byte of wIndex is its number. A nonzero
            // result (such as -EBUSY while the sound driver holds it) fails the submit, and
            // nothing is queued.
            if (const int r = device.bindings.UseForRequest(s.wIndex & 0xFF, IdOf(client))) {
                Finish(client, r);
                return;
            }
        }
        // The wLength bytes after the setup packet; for IN requests the model fills them.
        std::vector<std::uint8_t> data(raw + 8, raw + 8 + s.wLength);
        const TransferResult r = device.model->HandleControl(s, data);
        switch (r.status) {
            case TransferStatus::Timeout:
                // The submit succeeds, but the URB stays out of the done queue until DISCARDURB
                // moves it there.
                state.stuck.insert(address);  // completes only when discarded
                Complete(client, 0, 0);
                return;
            case TransferStatus::Gone:
                Complete(client, -1, ENODEV);
                // Closes master and clears plugged before the idle source runs.
                MarkGone(device);
                {
                    // Taken out of sysfs once this call has returned.
                    GSource* source = g_idle_source_new();
                    // A raw Device pointer is used here. devices keeps every Device until the host
                    // ends, and Remove does nothing further on a device that Plug has already
                    // taken apart.
                    g_source_set_callback(source, RemoveSoon, &device, nullptr);
                    g_source_attach(source, context);
                    g_source_unref(source);
                }
                return;
            case TransferStatus::Stall:
                // A stall still completes: status -EPIPE and length 0, queued for reaping.
                Put<int>(urbData, offsetof(usbdevfs_urb, status), -EPIPE);
                Put<int>(urbData, offsetof(usbdevfs_urb, actual_length), 0);
                break;
            case TransferStatus::Ok:
                // Only IN transfers copy data back, starting just after the 8-byte setup packet.
                if (s.In() && r.length > 0)
                    umockdev_ioctl_data_update(buffer, 8, data.data(), static_cast<gint>(r.length));
                Put<int>(urbData, offsetof(usbdevfs_urb, status), 0);
                Put<int>(urbData, offsetof(usbdevfs_urb, actual_length), static_cast<int>(r.length));
                break;
        }
        state.done.push_back(address);
        Complete(client, 0, 0);
        UpdateFlow(device);
    }

    // Our id of a client. A client object lives as long as its program
    // keeps the node open; when the program closes it or dies, umockdev lets
    // the object go (it emits no "client-vanished" here), which ends the
    // program's claims as the USB core ends them.
    std::uint64_t IdOf(UMockdevIoctlClient* client) {
        // A stored id comes back as a nonzero pointer; null means the client has no id yet.
        if (auto known = reinterpret_cast<std::uintptr_t>(g_object_get_qdata(G_OBJECT(client), idQuark)))
            return known;
        const std::uint64_t id = ++lastClientId;
        g_object_set_qdata(G_OBJECT(client), idQuark, reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id)));
        // Fires when umockdev drops the client object. The token holds the box, so the callback
        // can still tell whether the host exists.
        g_object_weak_ref(G_OBJECT(client), GoneThunk, new GoneToken{goneBox, id});
        return id;
    }

    static void GoneThunk(gpointer data, GObject*) {
        std::unique_ptr<GoneToken> token(static_cast<GoneToken*>(data));
        GoneBox& box = *token->box;
        std::lock_guard lock(box.mutex);
        // After the host has ended the id is dropped; the unique_ptr frees the token either way.
        if (!box.impl) return;
        box.ids.push_back(token->id);
        // Always queued on the host's loop, never run here: this may be any
        // thread (the host's own, holding this lock, or one that finds the
        // host's context unowned while the host is ending), and the host's
        // state belongs to the host's thread. The context lives until the
        // host has cleared box.impl under this lock.
        GSource* source = g_idle_source_new();
        // Several tokens may queue several sources. The first to run drains every id, and later
        // ones find an empty list.
        g_source_set_callback(source, DrainGone, &box, nullptr);
        g_source_attach(source, box.impl->context);
        g_source_unref(source);
    }

    static gboolean DrainGone(gpointer data) {
        auto& box = *static_cast<GoneBox*>(data);
        std::vector<std::uint64_t> ids;
        Impl* impl;
        {
            std::lock_guard lock(box.mutex);
            // Swapped under the lock so that OnVanished runs without holding the box mutex, which
            // GoneThunk takes.
            ids.swap(box.ids);
            impl = box.impl;
        }
        if (impl)
            for (std::uint64_t id : ids) impl->OnVanished(id);
        return G_SOURCE_REMOVE;
    }

    void OnVanished(std::uint64_t id) {
        for (auto& device : devices) {
            // Old devices are searched too. Wherever the id is found, its claims end and the flow
            // is recomputed.
            if (!device->clients.erase(id)) continue;
            device->bindings.ClientGone(id);
            UpdateFlow(*device);
        }
    }

    static gboolean IoctlThunk(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
        auto* device = static_cast<Device*>(data);
        // The user data is the Device that Attach registered with this handler.
        return device->impl->OnIoctl(*device, client);
    }

    static gboolean RemoveSoon(gpointer data) {
        auto* device = static_cast<Device*>(data);
        device->impl->Remove(*device, true);
        return G_SOURCE_REMOVE;
    }

    // Plugs a new device in (host thread): sysfs entries with their "add"
    // uevents, the node backed by our own pty, the handler on the node.
    bool Attach(BridgeChipModel& model) {
        // The Device joins devices before any step can fail, so a half-built one is still taken
        // apart by Remove or the destructor.
        auto owned = std::make_unique<Device>(this, &model, options.soundDriver);
        Device& device = *owned;
        devices.push_back(std::move(owned));
        const auto& c = model.Config();
        device.placement.port = bed->TakePort();
        device.placement.devnum = bed->NextAddress();
        device.placement.vendorId = c.vendorId;
        device.placement.productId = c.productId;
        device.placement.bcdDevice = c.bcdDevice;
        device.placement.productName = c.product;
        device.placement.descriptors = model.SysfsDescriptors();
        device.placement.interfaces = {{1, 1}, {1, 2}};  // audio control, audio streaming
        device.paths = PathsOf(device.placement);
        {
            std::lock_guard lock(stateMutex);
            // Set before the sysfs work, so the getters point at this device even if Attach fails;
            // plugged stays false until the end.
            current = &device;
        }
        GError* error = nullptr;
        {
            auto testbedLock = bed->Lock();
            for (const std::string& record : DeviceRecords(device.placement)) {
                if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
                    std::fprintf(stderr, "UsbfsHost: testbed rejected the device: %s\n", error ? error->message : "?");
                    g_clear_error(&error);
                    return false;
                }
                // Set after the first accepted record, so a later rejection still leaves Remove to
                // clear what was added.
                device.inTestbed = true;
            }
        }
        // Back the node with our own pty (see the header).
        device.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (device.master < 0 || grantpt(device.master) != 0 || unlockpt(device.master) != 0) return false;
        const char* slaveName = ptsname(device.master);
        if (!slaveName) return false;
        device.slave = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (device.slave < 0) return false;
        termios t{};
        tcgetattr(device.slave, &t);
        cfmakeraw(&t);
        tcsetattr(device.slave, TCSANOW, &t);
        // Output flow starts off because no client has anything to reap yet.
        tcflow(device.slave, TCOOFF);
        device.flowOn = false;
        const std::string file = bed->RootDir() + device.paths.node;
        ::unlink(file.c_str());
        // The node path under the root becomes a symlink to the slave, replacing any leftover
        // file.
        if (::symlink(slaveName, file.c_str()) != 0) return false;

        device.handler = umockdev_ioctl_base_new();
        g_signal_connect(device.handler, "handle-ioctl", G_CALLBACK(IoctlThunk), &device);
        auto testbedLock = bed->Lock();
        // Done under the bed's lock, like every testbed change, since other hosts may share the
        // bed.
        if (!umockdev_testbed_attach_ioctl(testbed, device.paths.node.c_str(), device.handler, &error)) {
            std::fprintf(stderr, "UsbfsHost: cannot attach: %s\n", error ? error->message : "?");
            g_clear_error(&error);
            return false;
        }
        std::lock_guard lock(stateMutex);
        // Reached only when every step succeeded; any early return leaves plugged false.
        plugged = true;
        return true;
    }

    // Runs `work` on the host's thread and waits for it.
    void OnHost(const std::function<void()>& work) {
        // call lives on this stack frame. finished.wait keeps the frame alive until the callback
        // has run, whether GLib runs it directly or queues it on the host thread.
        std::promise<void> done;
        auto finished = done.get_future();
        struct Call {
            const std::function<void()>* work;
            std::promise<void>* done;
        } call{&work, &done};
        g_main_context_invoke(
            context, [](gpointer p) -> gboolean {
                auto* c = static_cast<Call*>(p);
                (*c->work)();
                c->done->set_value();
                return G_SOURCE_REMOVE;
            },
            &call);
        finished.wait();
    }

    void Run(BridgeChipModel& model, std::promise<bool>& started) {
        g_main_context_push_thread_default(context);
        const bool built = Attach(model);
        // ok is written before the promise, so the constructor sees it as soon as wait returns. If
        // Attach fails, the loop never runs and the thread ends.
        ok = built;
        started.set_value(built);
        if (built) g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    }
};

UsbfsHost::UsbfsHost(BridgeChipModel& model, Options options)
    : UsbfsHost(std::make_shared<UsbTestbed>(), model, options) {}

UsbfsHost::UsbfsHost(std::shared_ptr<UsbTestbed> bed, BridgeChipModel& model, Options options)
    : impl_(std::make_unique<Impl>(std::move(bed), options)) {
    impl_->testbed = impl_->bed->Testbed();
    impl_->context = g_main_context_new();
    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    std::promise<bool> started;
    auto ready = started.get_future();
    // model and started are captured by reference; the wait below keeps started alive until Run
    // sets it. The model must outlive the host, because every Device keeps a pointer to it.
    impl_->thread = std::thread([this, &model, &started] { impl_->Run(model, started); });
    ready.wait();
}

UsbfsHost::~UsbfsHost() {
    // After join, Run has returned, so no more host-thread callbacks run during the teardown
    // below.
    if (impl_->thread.joinable()) {
        g_main_context_invoke(
            impl_->context, [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            impl_->loop);
        impl_->thread.join();
    }
    {
        // Clients that outlive the host must not call back into it.
        std::lock_guard lock(impl_->goneBox->mutex);
        // From here on, GoneThunk from clients still alive drops their ids and queues nothing, so
        // the context can be released below.
        impl_->goneBox->impl = nullptr;
    }
    // The bed may outlive the host (other hosts use it): the devices go
    // quietly (no uevents nobody may read any more), their nodes hung up.
    for (auto& device : impl_->devices) {
        // No uevents are sent. A device already taken out of sysfs stops at Remove's inTestbed
        // check.
        impl_->Remove(*device, false);
        if (device->handler) {
            auto testbedLock = impl_->bed->Lock();
            umockdev_testbed_detach_ioctl(impl_->testbed, device->paths.node.c_str(), nullptr);
            g_object_unref(device->handler);
        }
    }
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

bool UsbfsHost::Ok() const { return impl_->ok; }
std::string UsbfsHost::RootDir() const { return impl_->bed->RootDir(); }
std::string UsbfsHost::DeviceNode() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->current ? impl_->current->paths.node : std::string();
}
std::string UsbfsHost::SysPath() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->current ? "/sys" + impl_->current->paths.usbDevice : std::string();
}
int UsbfsHost::Bus() const { return impl_->bed->Bus(); }
int UsbfsHost::Address() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->current ? impl_->current->placement.devnum : 0;
}
bool UsbfsHost::Plugged() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->plugged;
}
std::size_t UsbfsHost::SubmittedUrbs() const { return impl_->submitted; }
std::size_t UsbfsHost::ReapCalls() const { return impl_->reaps; }
InterfaceHolder UsbfsHost::Holder(unsigned interfaceNumber) const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->current->bindings.Holder(interfaceNumber);
}
std::size_t UsbfsHost::SoundDriverDetaches() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->current->bindings.SoundDriverDetaches();
}
std::size_t UsbfsHost::SoundDriverAttaches() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->current->bindings.SoundDriverAttaches();
}

void UsbfsHost::Unplug() {
    // Runs on the host thread and removes the current device with remove uevents. It does nothing
    // if no device was ever attached.
    impl_->OnHost([this] {
        Impl::Device* device;
        {
            std::lock_guard lock(impl_->stateMutex);
            device = impl_->current;
        }
        if (device) impl_->Remove(*device, true);
    });
}

bool UsbfsHost::Plug(BridgeChipModel& model) {
    // Refuses while a device is plugged. plugged is false both after Unplug and after a device
    // vanished during a transfer.
    if (Plugged()) return false;
    bool attached = false;
    impl_->OnHost([&] {
        // One that vanished by itself during a transfer may still be taken
        // apart: that comes first, as it did on the bus.
        for (auto& device : impl_->devices)
            if (device->inTestbed) impl_->Remove(*device, true);
        attached = impl_->Attach(model);
    });
    // ok tracks the latest Plug, whether it succeeded or failed.
    impl_->ok = attached;
    return attached;
}

}  // namespace ovra::sim
