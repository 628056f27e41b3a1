#pragma once
// Hosts a BridgeChipModel behind umockdev as a usbfs device, so that an
// unmodified libusb (in this process or in a child that inherits the
// environment) opens /dev/bus/usb/BBB/DDD and runs control transfers on the
// model. The testbed holds a root hub and the device with its sysfs
// "descriptors" file and its two interfaces (audio control, streaming).
//
// usbfs as the model sees it: GET_CAPABILITIES, SUBMITURB + REAPURBNDELAY for
// each control transfer, DISCARDURB for a timed-out one, interface claims
// (a second client gets EBUSY; a class request to an interface claimed by
// another client fails EBUSY), and who holds each interface (InterfaceBindings:
// with `soundDriver` the sound driver is bound to the audio-control
// interface, so claims and class requests fail EBUSY until a program detaches
// it; GETDRIVER, DISCONNECT, CONNECT and DISCONNECT_CLAIM as usbfs has them).
// The node is backed by a pty of the host's own:
// tcflow() raises POLLOUT on it exactly while a completed URB waits to be
// reaped, as real usbfs does, so an idle libusb costs nothing; unplugging
// hangs the pty up (POLLERR), sends the "remove" uevents (interfaces, then
// the device) and takes the device out of sysfs; plugging in again makes a new
// device on the lowest free root-hub port with the next address, so a new node
// /dev/bus/usb/001/DDD, with "add" uevents (the device, then its interfaces).
// A device that comes in again powers up afresh: its interfaces are bound as
// at the first plug, and the model it answers from is the one Plug() names (a
// fresh model for a chip that keeps nothing, the same one for a test that
// wants its state kept).
//
// The process that creates a host must run under the umockdev preload
// library (umockdev-wrapper). A host made without a bed has a testbed of its
// own; one that shares a process with other device hosts is given the
// process's one UsbTestbed (sim/umockdev/UsbTestbed.h).

#include <memory>
#include <string>

#include "sim/bridge_chip/BridgeChipModel.h"
#include "sim/bridge_chip/InterfaceBindings.h"
#include "sim/umockdev/UsbTestbed.h"

namespace ovra::sim {

class UsbfsHost {
public:
    struct Options {
        bool soundDriver = false;  // the sound driver holds the audio-control interface
    };

    // Plugs `model` in on a testbed of its own, or on `bed`. The model must
    // outlive its time plugged in.
    UsbfsHost(BridgeChipModel& model, Options options);
    explicit UsbfsHost(BridgeChipModel& model) : UsbfsHost(model, Options{}) {}
    UsbfsHost(std::shared_ptr<UsbTestbed> bed, BridgeChipModel& model, Options options);
    ~UsbfsHost();
    UsbfsHost(const UsbfsHost&) = delete;
    UsbfsHost& operator=(const UsbfsHost&) = delete;

    bool Ok() const;                 // the device could be set up (at the last plug)
    std::string RootDir() const;     // the testbed root (UMOCKDEV_DIR)
    std::string DeviceNode() const;  // "/dev/bus/usb/001/002" (the last one while unplugged)
    std::string SysPath() const;     // sysfs path of the device, "/sys/devices/..."
    int Bus() const;
    int Address() const;
    bool Plugged() const;

    // The device vanishes: pending and later requests fail with ENODEV, the
    // node hangs up and goes, libudev monitors see "remove". No-op when it is
    // unplugged already.
    void Unplug();
    // The device comes in again, answering from `model`. False when it is
    // plugged in already or the testbed refuses it.
    bool Plug(BridgeChipModel& model);

    // Requests that reached the host (SUBMITURB count), for idle checks.
    std::size_t SubmittedUrbs() const;
    std::size_t ReapCalls() const;

    // Who holds interface 0 (audio control) or 1 (streaming) now, and how
    // often the sound driver was taken off the device and bound again.
    InterfaceHolder Holder(unsigned interfaceNumber) const;
    std::size_t SoundDriverDetaches() const;
    std::size_t SoundDriverAttaches() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovra::sim
