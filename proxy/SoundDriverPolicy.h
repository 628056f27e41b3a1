#pragma once
// What the proxy does when a request needs the bridge's audio-control
// interface and the sound driver holds it. usbfs runs such a request (an
// extension-unit request) only for a program that claimed the interface, and
// claiming it means detaching the sound driver: the headset's sound card is
// gone until the driver is attached again. So the proxy never does that on
// its own: the user allows it (a setting) or is told how to.

#include <cstdint>

namespace ovra::proxy {

// A device as the proxy found it: where it sits now and what it is.
struct UsbDeviceId {
    int bus = 0;
    int address = 0;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;

    friend bool operator==(const UsbDeviceId&, const UsbDeviceId&) = default;
};

class SoundDriverPolicy {
public:
    virtual ~SoundDriverPolicy() = default;
    // Asked at each open of a device whose interface the sound driver holds
    // (so a changed setting counts from the next open on).
    virtual bool DetachAllowed() = 0;
    // The open cannot reach the device: one log line, and the user is told
    // once per device (attachment) how to allow it.
    virtual void Refused(const UsbDeviceId& device, int interfaceNumber) = 0;
};

}  // namespace ovra::proxy
