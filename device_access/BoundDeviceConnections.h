#pragma once
// The device connections of a running program: the HID connection for the HID
// headsets, the plain and ENE bridge-library copies for the Gen2Mid and TV520
// headsets, the microphone library for the MK470.
//
// The libraries are loaded on their first need, from the program's folder.
// Initialising a bridge-library copy starts the bridge proxy, so when a USB
// node tree is given the copies are loaded only once a bridge-attached
// product is on the bus. At the end, whatever is still connected is let go
// and every copy this object loaded is given up: each initialised copy counts
// as a user of the proxy, found device or not, and the last user out stops it.

#include <memory>

#include "device_access/BridgeBinding.h"
#include "device_access/BridgeConnections.h"
#include "device_access/DeviceConnections.h"
#include "device_access/Gen2MidHeadset.h"
#include "device_access/HidControl.h"
#include "device_access/HidHeadset.h"
#include "device_access/MicBinding.h"
#include "device_access/Mk470Microphone.h"
#include "device_access/Tv520Headset.h"
#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "platform/ModuleLoader.h"
#include "platform/UsbNodeTree.h"

namespace ovra {

struct DeviceConnectionParts {
    HidControl& hid;
    Clock& clock;
    DebugLog& log;
    // Loads the libraries not given below; null: a family whose library is
    // not given never connects.
    ModuleLoader* loader = nullptr;
    // When given, the bridge copies wait for a bridge-attached product.
    UsbNodeTree* usbNodes = nullptr;
    // Libraries the caller loaded (and keeps, and gives up itself).
    BridgeBinding* plain = nullptr;  // "B2Xlib.dll"
    BridgeBinding* ene = nullptr;    // "B2Xlib_ene.dll"
    MicBinding* mic = nullptr;       // "ITECCTdll.dll"
};

class BoundDeviceConnections final : public DeviceConnections {
public:
    explicit BoundDeviceConnections(DeviceConnectionParts parts);
    ~BoundDeviceConnections() override;
    BoundDeviceConnections(const BoundDeviceConnections&) = delete;
    BoundDeviceConnections& operator=(const BoundDeviceConnections&) = delete;

    bool LibraryReady(DeviceFamily family) override;
    bool Connect(const DeviceProduct& product) override;
    bool Release(DeviceFamily family) override;
    void GiveUp(DeviceFamily family) override;
    bool Connected(DeviceFamily family) const override;
    LightingDevice* Device(DeviceFamily family) override;
    std::uint32_t BridgeHandle(DeviceFamily family) const override;
    std::vector<PresentDevice> FindPresent(DeviceRoute route) override;
    bool Gen2MidBleOn() override;
    std::optional<std::uint8_t> MicSwitchOff() override;

private:
    // A bridge-library copy: the caller's or our own, and whether it was
    // given up already.
    struct BridgeCopy {
        BridgeBinding* binding = nullptr;
        std::unique_ptr<BridgeBinding> owned;
        bool givenUp = false;
    };

    void LoadBridgeCopies();
    MicBinding* Mic();
    bool BridgeProductAttached();
    bool ConnectHid(const DeviceProduct& product);
    bool ConnectGen2Mid();
    bool ConnectTv520();
    bool ConnectMicrophone();
    void GiveUpPlain();
    void GiveUpEne();
    LightingDevice* ConnectedDevice(DeviceFamily family) const;
    std::string WhereIs(DeviceFamily family) const;

    DeviceConnectionParts parts_;
    BridgeCopy plain_;
    BridgeCopy ene_;
    std::unique_ptr<Tv520Connection> tv520Connection_;  // over the ENE copy
    std::unique_ptr<MicBinding> ownedMic_;
    bool bridgeCopiesLoaded_ = false;

    std::unique_ptr<HidHeadset> hidHeadset_;
    std::unique_ptr<Gen2MidHeadset> gen2Mid_;
    std::uint32_t gen2MidHandle_ = 0;
    std::unique_ptr<Tv520Headset> tv520_;
    std::unique_ptr<Mk470Microphone> mk470_;
};

}  // namespace ovra
