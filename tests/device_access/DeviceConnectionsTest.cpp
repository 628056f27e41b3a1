// The program's device connections: when the libraries are loaded and given
// up, how each family connects and lets go, and what a caller that chooses
// among the present devices is offered. Over the bridge-library double copies,
// the in-process microphone library and the HID host, with the device models.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "device_access/BoundDeviceConnections.h"
#include "sim/hid/Gen2HeadsetModel.h"
#include "sim/hid/InProcessHidHost.h"
#include "sim/mic/MicrophoneModel.h"
#include "tests/support/bridge_double/BridgeFixture.h"
#include "tests/support/device_access/InProcessMicLibrary.h"

namespace ovra::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The audio functions of the USB bus, as the bridge library sees them.
class ListedUsbNodes final : public UsbNodeTree {
public:
    std::vector<UsbNode> ListAudioFunctions() override {
        std::vector<UsbNode> nodes;
        for (const auto& id : deviceIds) nodes.push_back({1, id, "", "MEDIA", "1-1:1.0", false});
        return nodes;
    }
    std::optional<UsbNode> Node(std::uint32_t) override { return std::nullopt; }
    std::optional<std::uint32_t> Parent(std::uint32_t) override { return std::nullopt; }
    UsbNodeError OpenDevice(std::uint32_t, UsbDeviceLocation*) override { return UsbNodeError::NotFound; }
    std::vector<std::string> deviceIds;
};

class DeviceConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fx.plain->Loaded());
        ASSERT_TRUE(fx.ene->Loaded());
        fx.plainHost.ClearCalls();
        fx.eneHost.ClearCalls();
    }
    // Connections that load the libraries themselves (the same two bridge
    // files the fixture attached to the models).
    std::unique_ptr<BoundDeviceConnections> Loading(UsbNodeTree* usbNodes = nullptr) {
        return std::make_unique<BoundDeviceConnections>(
            DeviceConnectionParts{hid, fx.clock, fx.log, &fx.loader, usbNodes});
    }
    // Connections over the fixture's copies and the in-process microphone.
    std::unique_ptr<BoundDeviceConnections> Given() {
        return std::make_unique<BoundDeviceConnections>(DeviceConnectionParts{
            hid, fx.clock, fx.log, &micLibrary.loader, nullptr, fx.plain.get(), fx.ene.get()});
    }

    BridgeFixture fx;
    sim::MicrophoneModel mic;
    InProcessMicLibrary micLibrary{mic};
    sim::InProcessHidHost hidHost{&fx.clock};
    HidControl hid{hidHost, fx.log};
};

TEST_F(DeviceConnectionsTest, BridgeCopiesWaitForABridgeProductAndAreGivenUpAtTheEnd) {
    ListedUsbNodes usbNodes;
    usbNodes.deviceIds = {"USB\\VID_0B05&PID_1842&MI_00\\1-2:1.0"};  // only the microphone
    {
        auto devices = Loading(&usbNodes);
        EXPECT_FALSE(devices->LibraryReady(DeviceFamily::TV520));
        EXPECT_FALSE(devices->Connect(CatalogEntry(DeviceFamily::Gen2Mid).Product()));
        EXPECT_THAT(fx.plainHost.Calls(), IsEmpty()) << "no copy initialised, no proxy started";
        EXPECT_THAT(fx.eneHost.Calls(), IsEmpty());

        usbNodes.deviceIds.push_back("USB\\VID_0B05&PID_1876&MI_00\\1-1:1.0");
        EXPECT_TRUE(devices->LibraryReady(DeviceFamily::TV520));
        EXPECT_THAT(fx.plainHost.Calls(), ElementsAre("BrxLib_Initialize(0, 0)"));
        EXPECT_THAT(fx.eneHost.Calls(), ElementsAre("BrxLib_Initialize(0, 0)"));
        ASSERT_TRUE(devices->Connect(CatalogEntry(DeviceFamily::TV520).Product()));
    }
    // Each initialised copy counts as a user of the proxy: both are given up,
    // the one whose headset was open after closing it.
    EXPECT_THAT(fx.plainHost.Calls(),
                ElementsAre("BrxLib_Initialize(0, 0)", "UVC_Close()", "BrxLib_UnInitialize()"));
    EXPECT_THAT(fx.eneHost.Calls(), ElementsAre("BrxLib_Initialize(0, 0)", "UVC_OpenPID(0x1876)",
                                                "UVC_Close()", "BrxLib_UnInitialize()"));
}

TEST_F(DeviceConnectionsTest, CopiesTheCallerLoadedStayTheCallers) {
    {
        auto devices = Given();
        ASSERT_TRUE(devices->Connect(CatalogEntry(DeviceFamily::Gen2Mid).Product()));
        EXPECT_EQ(devices->BridgeHandle(DeviceFamily::Gen2Mid), OpenHandleOf(*fx.plain));
    }
    EXPECT_THAT(fx.plainHost.Calls(), ElementsAre("UVC_OpenPID(0x1858)"));
    EXPECT_THAT(fx.eneHost.Calls(), IsEmpty());
}

TEST_F(DeviceConnectionsTest, LibraryFamiliesConnectOnceAndLetGo) {
    auto devices = Given();
    const DeviceProduct tv520 = CatalogEntry(DeviceFamily::TV520).Product();
    ASSERT_TRUE(devices->Connect(tv520));
    ASSERT_TRUE(devices->Connect(tv520));  // connected already: no second open
    EXPECT_NE(devices->BridgeHandle(DeviceFamily::TV520), 0u);
    ASSERT_NE(devices->Device(DeviceFamily::TV520), nullptr);
    EXPECT_TRUE(devices->Device(DeviceFamily::TV520)->SetLEDFrame(9));
    EXPECT_TRUE(devices->Release(DeviceFamily::TV520));
    EXPECT_TRUE(devices->Release(DeviceFamily::TV520));  // nothing left to release
    EXPECT_EQ(devices->Device(DeviceFamily::TV520), nullptr);
    EXPECT_EQ(devices->BridgeHandle(DeviceFamily::TV520), 0u);
    const auto calls = fx.eneHost.Calls();
    EXPECT_EQ(calls.front(), "UVC_OpenPID(0x1876)");
    EXPECT_EQ(calls.back(), "UVC_Close()");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "UVC_OpenPID(0x1876)"), 1);

    // Given up, a copy connects nothing any more.
    devices->GiveUp(DeviceFamily::TV520);
    EXPECT_EQ(fx.eneHost.Calls().back(), "BrxLib_UnInitialize()");
    EXPECT_FALSE(devices->LibraryReady(DeviceFamily::TV520));
    EXPECT_FALSE(devices->Connect(tv520));

    const DeviceProduct microphone = CatalogEntry(DeviceFamily::MK470).Product();
    ASSERT_TRUE(devices->Connect(microphone));
    ASSERT_TRUE(devices->Device(DeviceFamily::MK470)->SetLEDEffect(LightingEffect::Breathing, {1, 2, 3}));
    EXPECT_EQ(mic.Register(sim::MicrophoneModel::kMode), 2);
    EXPECT_EQ(devices->MicSwitchOff(), 4);
    EXPECT_TRUE(devices->Release(DeviceFamily::MK470));
    EXPECT_FALSE(devices->Connected(DeviceFamily::MK470));
    EXPECT_EQ(devices->MicSwitchOff(), std::nullopt);
}

TEST_F(DeviceConnectionsTest, HidHeadsetsOpenTheirOwnIdentityAndOneAtATime) {
    auto entry = std::make_shared<sim::Gen2HeadsetModel>(sim::Gen2EntryConfig(), fx.clock);
    auto gen2 = std::make_shared<sim::Gen2HeadsetModel>(sim::Gen2SecondIdConfig(), fx.clock);
    hidHost.Add(entry);
    hidHost.Add(std::make_shared<sim::MicrophoneModel>(), {33, 33, 0, false});  // not a HID family
    hidHost.Add(gen2);
    auto devices = Given();

    // Listing connects nothing and keeps the enumeration order.
    const auto present = devices->FindPresent(DeviceRoute::Hid);
    ASSERT_EQ(present.size(), 2u);
    EXPECT_EQ(present[0].product.family, DeviceFamily::Gen2Entry);
    EXPECT_EQ(present[0].where, "sim-hidraw0");
    EXPECT_EQ(present[1].product.id, (UsbId{0x0D8C, 0x01AC}));
    EXPECT_EQ(present[1].where, "sim-hidraw2");
    EXPECT_EQ(hidHost.OpenHandles(), 0u);

    EXPECT_FALSE(devices->Connect({DeviceFamily::Gen2, {0x0B05, 0x1855}}))  // not attached
        << "the identity asked for, not any Gen2";
    ASSERT_TRUE(devices->Connect(present[1].product));
    EXPECT_TRUE(devices->Device(DeviceFamily::Gen2)->SetLEDEffect(LightingEffect::Static, {255, 0, 0}));
    EXPECT_EQ(gen2->Shows().effect, "static");
    ASSERT_TRUE(devices->Connect(present[0].product));  // the Gen2 is closed first
    EXPECT_EQ(devices->Device(DeviceFamily::Gen2), nullptr);
    EXPECT_NE(devices->Device(DeviceFamily::Gen2Entry), nullptr);
    devices->Release(DeviceFamily::Gen2Entry);
    EXPECT_EQ(hidHost.OpenHandles(), 0u);
}

TEST_F(DeviceConnectionsTest, LibraryRoutesAreFoundByConnecting) {
    fx.plainHost.devices = {&fx.tv520};  // no Gen2Mid attached
    auto devices = Given();
    EXPECT_THAT(devices->FindPresent(DeviceRoute::PlainBridge), IsEmpty());
    const auto tv520 = devices->FindPresent(DeviceRoute::EneBridge);
    ASSERT_EQ(tv520.size(), 1u);
    EXPECT_EQ(tv520[0].where, "B2Xlib_ene.so:" + [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", devices->BridgeHandle(DeviceFamily::TV520));
        return std::string(hex);
    }());
    EXPECT_TRUE(devices->Connected(DeviceFamily::TV520));
    const auto microphone = devices->FindPresent(DeviceRoute::MicLibrary);
    ASSERT_EQ(microphone.size(), 1u);
    EXPECT_EQ(microphone[0].where, "ITECCTdll.dll");
    micLibrary.Unplug();
    devices->Release(DeviceFamily::MK470);
    EXPECT_THAT(devices->FindPresent(DeviceRoute::MicLibrary), IsEmpty());
}

}  // namespace
}  // namespace ovra::testing
