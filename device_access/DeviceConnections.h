#pragma once
// Port through which every program connects, releases and reaches the device
// families: the window's model, the service and ovractl. The running programs
// bind it to BoundDeviceConnections (the HID connection, the two bridge-library
// copies and the microphone library), so the sequence that connects a family
// exists once; tests bind doubles.
//
// Connecting, releasing and giving up are made by one thread at a time (the
// window's UI thread, the service's device thread). The lighting operations of
// a connected family's device may run on another thread (frame sync, music)
// as long as the caller keeps them apart from releasing that family.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device_access/DeviceCatalog.h"
#include "device_access/LightingDevice.h"

namespace ovra {

// A supported device found on the bus.
struct PresentDevice {
    DeviceProduct product;
    std::string where;  // where it was found: a device node, or the library file and handle
};

class DeviceConnections {
public:
    virtual ~DeviceConnections() = default;

    // Whether the library that reaches `family` can be used: always for the
    // HID families; for a bridge family once its copy is loaded (the ENE copy
    // also initialised); for the microphone once its library and all its
    // exports are bound. Libraries are loaded on their first need.
    virtual bool LibraryReady(DeviceFamily family) = 0;

    // Connects `product` (the identity matters for the HID headsets, which
    // open exactly that one; the others are found by their library):
    //   HID headsets: open the device and start its read thread; when either
    //     fails nothing stays open. A HID headset already open is closed first.
    //   Gen2Mid: UVC_OpenPID through the plain copy; TV520: the counted open
    //     through the ENE copy; MK470: the library's ConnectDevice.
    // A library family that is connected already stays so and answers true.
    virtual bool Connect(const DeviceProduct& product) = 0;

    // Lets go of a connected family so another program can use it: HID
    // close, UVC_Close, the counted TV520 release, DisconnectDevice. False
    // only when the microphone library refuses, and then it stays connected.
    virtual bool Release(DeviceFamily family) = 0;

    // At program end. Gen2Mid: UVC_Close and BrxLib_UnInitialize of the plain
    // copy; TV520: close whatever the open count, then BrxLib_UnInitialize of
    // the ENE copy; the others are released.
    virtual void GiveUp(DeviceFamily family) = 0;

    virtual bool Connected(DeviceFamily family) const = 0;

    // The lighting operations of a connected family; null when it is not.
    virtual LightingDevice* Device(DeviceFamily family) = 0;

    // The instance handle UVC_OpenPID gave a connected bridge family; 0 for
    // every other case.
    virtual std::uint32_t BridgeHandle(DeviceFamily family) const = 0;

    // The supported devices of one route present now, for a caller that
    // wants to choose among them. HID: every matching HID device, in
    // enumeration order, not connected. A library route can only find its
    // families by connecting them: those found are connected.
    virtual std::vector<PresentDevice> FindPresent(DeviceRoute route) = 0;

    // Gen2Mid: its Bluetooth link is on, so its lighting must not be changed.
    // False when it is not connected or the read fails.
    virtual bool Gen2MidBleOn() = 0;

    // MK470: switches its light off; the mode the microphone then reports
    // (normally 4). Empty when it is not connected or the exchange failed.
    virtual std::optional<std::uint8_t> MicSwitchOff() = 0;
};

}  // namespace ovra
