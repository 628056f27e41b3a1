// The bridge library and the headset's sound card, end to end: the library
// copy starts its proxy, which reaches the bridge-chip model behind umockdev
// with the sound driver bound to the audio-control interface. A bridge that
// answers vendor requests is opened and used without touching the sound
// driver; one that only the extension unit reaches is opened only when the
// user allowed taking the driver off, once per open, given back at close.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/fake/RecordingDebugLog.h"
#include "platform/linux/registry/SqliteRegistry.h"
#include "settings/SettingsLayout.h"
#include "settings/SoundDriverSetting.h"
#include "sim/bridge_chip/RegisterFileI2cDevice.h"
#include "sim/bridge_chip/UsbfsHost.h"
#include "sim/session_bus/NotificationServerModel.h"
#include "sim/session_bus/PrivateBus.h"
#include "tests/support/bridge_library/LoadedBridgeLibrary.h"
#include "tests/support/proxy/ProxyProcess.h"
#include "tests/support/registry/TempStore.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;
using sim::InterfaceHolder;

// Product id given to the bridge-chip model and passed to OpenPid, so the library looks for the
// very device the model presents.
constexpr unsigned kEnePid = 0x1876;
// I2C address at which the headset register file is attached to the model, and the first argument
// of every WriteSuper in Write.
constexpr int kHeadset = 0x52;

// What the library and the proxy it starts share for the whole run: their
// instance, private folder, named objects, settings store, log file and
// desktop (a private bus with a notification server).
class SoundDriverRun : public ::testing::Environment {
public:
    // Each variable is exported before the library or any proxy it starts exists, so both sides
    // see the same instance, folders and log file; the instance name doubles as the IPC namespace
    // so named objects of concurrent runs stay apart.
    void SetUp() override {
        const std::string instance = test::UniqueInstance("bridge-sound-driver");
        ::setenv("OVRA_PROXY_INSTANCE", instance.c_str(), 1);
        ::setenv("OVRA_IPC_NAMESPACE", instance.c_str(), 1);
        ::setenv("OVRA_PRIVATE_DIR", (store.Root() + "/private").c_str(), 1);
        // Created right after its path is exported, so the folder exists before anyone uses it.
        std::filesystem::create_directories(store.Root() + "/private");
        ::setenv("OVRA_CONFIG_DIR", store.Folder().c_str(), 1);
        logFile = store.Root() + "/run.log";
        ::setenv("OVRA_LOG", logFile.c_str(), 1);
        std::string error;
        // Start reports why it failed through error, which the assertion prints.
        bus = sim::PrivateBus::Start(&error);
        ASSERT_NE(bus, nullptr) << error;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->Address().c_str(), 1);
        // The server connects to the bus's address, so it is started after the bus and must be
        // released before it.
        notices = sim::NotificationServerModel::Start(bus->Address(), &error);
        ASSERT_NE(notices, nullptr) << error;
    }
    // The notification server goes first, while the bus it is connected to still exists.
    void TearDown() override {
        notices.reset();
        bus.reset();
    }

    testing::TempStore store;
    std::string logFile;
    std::unique_ptr<sim::PrivateBus> bus;
    std::unique_ptr<sim::NotificationServerModel> notices;
};
// Registered during static initialization; gtest takes ownership and calls SetUp before the first
// test, so kRun is ready whenever a test uses it.
SoundDriverRun* const kRun = static_cast<SoundDriverRun*>(::testing::AddGlobalTestEnvironment(new SoundDriverRun));

// A function-local static: the library copy is loaded on first use and stays loaded for all tests,
// so each test must pair Initialize with UnInitialize.
test::LoadedBridgeLibrary& Ene() {
    static test::LoadedBridgeLibrary lib("B2Xlib_ene.so");
    return lib;
}

class SoundDriverEndToEnd : public ::testing::Test {
protected:
    // Order matters: model and host exist before the library is completed and initialized, and the
    // consent value allow (1 allows, 0 refuses, as the tests use it) is stored before Initialize,
    // so it is in place when the bridge is opened.
    void Start(bool vendorChannel, std::uint32_t allow) {
        sim::BridgeChipConfig config;
        config.productId = kEnePid;
        config.hasVendorChannel = vendorChannel;
        model = std::make_unique<sim::BridgeChipModel>(config);
        model->AttachI2c(kHeadset, &headset);
        // soundDriver = true binds the sound driver to the audio-control interface, which the
        // library then has to cope with.
        host = std::make_unique<sim::UsbfsHost>(*model, sim::UsbfsHost::Options{.soundDriver = true});
        ASSERT_TRUE(host->Ok());
        ASSERT_TRUE(Ene().Complete()) << ::dlerror();
        RecordingDebugLog storeLog;
        SqliteRegistry registry(storeLog, kRun->store.Location());
        std::unique_ptr<RegistryKey> key;
        ASSERT_EQ(registry.CreateKey(kSettingsRoot, kGeneralKey, &key), RegistryStatus::Ok);
        ASSERT_EQ(key->SetValue(kAllowSoundDriverDetachValue, RegistryType::Dword, EncodeRegistryDword(allow)),
                  RegistryStatus::Ok);
        ASSERT_EQ(Ene().Initialize(0, 0), 1);
    }
    // Close and UnInitialize run before the host is destroyed, so the library stops using the
    // emulated device first.
    void TearDown() override {
        Ene().Close();
        Ene().UnInitialize();
        host.reset();
    }

    // True only if WriteSuper reports 1 and the headset's register now really holds value, so a
    // write the library claims but never delivers fails.
    bool Write(unsigned registerAddress, unsigned char value) {
        const std::array<unsigned char, 1> data{value};
        return Ene().WriteSuper(kHeadset, 2, 1, registerAddress, 1, data.data()) == 1 &&
               headset.Get(registerAddress) == value;
    }
    // Counts log lines that begin with start; rfind at position 0 is a prefix test. The log file
    // is shared by the whole run.
    static std::size_t ProxyLines(const std::string& start) {
        std::ifstream in(kRun->logFile);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) n += line.rfind(start, 0) == 0 ? 1 : 0;
        return n;
    }
    // Counts requests whose recipient bits, the low five of bmRequestType, equal 1, the USB
    // interface recipient; vendor requests sent to the device count as zero.
    std::size_t InterfaceRequests() const {
        std::size_t n = 0;
        for (const auto& r : model->Requests()) n += (r.bmRequestType & 0x1F) == 0x01 ? 1 : 0;
        return n;
    }

    sim::RegisterFileI2cDevice headset;
    std::unique_ptr<sim::BridgeChipModel> model;
    std::unique_ptr<sim::UsbfsHost> host;
};

// With the vendor channel and no consent, the open succeeds and the write lands without any
// interface request, detach, or proxy line about the sound driver.
TEST_F(SoundDriverEndToEnd, ABridgeWithTheVendorChannelIsUsedWithoutTouchingTheSoundDriver) {
    Start(true, 0);
    ASSERT_NE(Ene().OpenPid(kEnePid), 0);
    EXPECT_TRUE(Write(0x10, 0x42));
    EXPECT_EQ(Ene().CustomerControl(3), 1);
    EXPECT_EQ(InterfaceRequests(), 0u);
    EXPECT_EQ(Ene().Close(), 1);
    EXPECT_EQ(host->Holder(0), InterfaceHolder::SoundDriver);
    EXPECT_EQ(host->SoundDriverDetaches(), 0u);
    EXPECT_EQ(ProxyLines("KvsUpx: bus 1 device 2: the sound driver"), 0u);
}

// Without the vendor channel and with consent refused, OpenPid returns 0 and the driver keeps the
// interface; the proxy logs it once and the user gets a notice naming the command that grants
// consent.
TEST_F(SoundDriverEndToEnd, AnExtensionUnitBridgeIsNotOpenedWithoutConsent) {
    Start(false, 0);
    // Notices accumulate over the run, so the count is taken first and the wait is for one more.
    const std::size_t noticesBefore = kRun->notices->Notices().size();
    EXPECT_EQ(Ene().OpenPid(kEnePid), 0);
    EXPECT_EQ(host->Holder(0), InterfaceHolder::SoundDriver);
    EXPECT_EQ(host->SoundDriverDetaches(), 0u);
    EXPECT_EQ(ProxyLines("KvsUpx: bus 1 device 2: the sound driver holds interface 0"), 1u);
    ASSERT_TRUE(kRun->notices->WaitFor(noticesBefore + 1, 5s));
    EXPECT_NE(kRun->notices->Notices().back().body.find(AllowSoundDriverDetachCommand()), std::string::npos);
}

// Each of two opens detaches the driver once and reattaches it at close, so both counters equal
// the open number after each round; three writes per open add no further detaches.
TEST_F(SoundDriverEndToEnd, WithConsentTheSoundDriverIsOffOncePerOpenAndBackAtClose) {
    Start(false, 1);
    for (std::size_t open = 1; open <= 2; ++open) {
        SCOPED_TRACE(open);
        ASSERT_NE(Ene().OpenPid(kEnePid), 0);
        for (unsigned char value : {0x11, 0x22, 0x33}) EXPECT_TRUE(Write(0x20, value));
        EXPECT_EQ(host->Holder(0), InterfaceHolder::Program);
        EXPECT_EQ(host->SoundDriverDetaches(), open);
        EXPECT_EQ(Ene().Close(), 1);
        EXPECT_EQ(host->Holder(0), InterfaceHolder::SoundDriver);
        EXPECT_EQ(host->SoundDriverAttaches(), open);
    }
    EXPECT_EQ(model->Interleaves(), 0u);
}

}  // namespace
}  // namespace ovra
