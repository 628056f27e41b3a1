#pragma once
// The proxy's USB stack: libusb-1.0 on usbfs. Devices are found by bus number
// and address, accepted only when the named interface is an audio-control
// interface (the bridge chip's), and shared between the contexts that hold
// them.
//
// The sound driver is never taken off a device as a side effect: vendor and
// standard requests need no interface; a request to the interface claims it
// for that one request when nobody holds it. When the sound driver holds it,
// the SoundDriverPolicy decides: not allowed, the request fails Busy (one log
// line and a notice per open); allowed, the driver is detached once for the
// open and attached again when the last context of the device closes, with a
// note in the DetachRecord in between.

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/DebugLog.h"
#include "proxy/DetachRecord.h"
#include "proxy/SoundDriverPolicy.h"
#include "proxy/UsbBackend.h"

struct libusb_context;

namespace ovra::proxy {

class LibusbBackend final : public UsbBackend {
public:
    LibusbBackend(DebugLog& log, SoundDriverPolicy& policy, DetachRecord& record);
    ~LibusbBackend() override;
    LibusbBackend(const LibusbBackend&) = delete;
    LibusbBackend& operator=(const LibusbBackend&) = delete;

    bool Ready() const { return context_ != nullptr; }
    std::shared_ptr<UsbDevice> Open(const InterfaceLocation& where, ProxyError& error) override;

    // Attaches the sound driver again wherever the record says an earlier
    // proxy of this channel left it detached, then forgets the record. Run
    // once at start, while this proxy alone serves the channel.
    void ReattachLeftovers();

private:
    DebugLog& log_;
    SoundDriverPolicy& policy_;
    DetachRecord& record_;
    libusb_context* context_ = nullptr;
    std::mutex mutex_;
    std::map<std::pair<int, int>, std::weak_ptr<UsbDevice>> open_;
};

}  // namespace ovra::proxy
