// The proxy program and the headset's sound driver, on the bridge-chip model
// behind umockdev with the sound driver bound to its audio-control interface:
// extension-unit requests need that interface, and taking it means the
// headset's sound card is gone. The proxy takes it only when the user allowed
// it (once per open, given back at close), otherwise refuses and says how to
// allow it; a proxy that dies holding it leaves a note the next one acts on.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "bridge_library/install/ProxyClient.h"
#include "platform/fake/RecordingDebugLog.h"
#include "platform/linux/proxy/SocketProxyChannel.h"
#include "platform/linux/registry/SqliteRegistry.h"
#include "proxy/LibusbBackend.h"
#include "settings/SettingsLayout.h"
#include "settings/SoundDriverSetting.h"
#include "sim/bridge_chip/UsbfsHost.h"
#include "sim/session_bus/NotificationServerModel.h"
#include "sim/session_bus/PrivateBus.h"
#include "tests/support/proxy/ProxyProcess.h"
#include "tests/support/registry/TempStore.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;
using proxy::MakeInterfaceHandle;
using sim::InterfaceHolder;

constexpr const char* kRefusedLine = "KvsUpx: bus 1 device 2: the sound driver holds interface 0";
constexpr const char* kDetachedLine = "KvsUpx: bus 1 device 2: the sound driver is detached from interface 0";
constexpr const char* kAttachedLine = "KvsUpx: bus 1 device 2: the sound driver is attached to interface 0 again";

class ProxySoundDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Ok());
        std::string error;
        bus = sim::PrivateBus::Start(&error);
        ASSERT_NE(bus, nullptr) << error;
        notices = sim::NotificationServerModel::Start(bus->Address(), &error);
        ASSERT_NE(notices, nullptr) << error;
        logFile = store.Root() + "/proxy.log";
        StartProxy();
    }

    void StartProxy() {
        proxyProcess = std::make_unique<test::ProxyProcess>(
            instance, std::vector<std::string>{"OVRA_CONFIG_DIR=" + store.Folder(), "OVRA_LOG=" + logFile,
                                               "DBUS_SESSION_BUS_ADDRESS=" + bus->Address()});
        ASSERT_TRUE(proxyProcess->Ready());
        proxy::SocketProxyChannelOpener opener(instance);
        ProxyError e;
        client = std::make_unique<brx::ProxyClient>(log);
        client->Attach(opener.Open(proxy::kControlChannelName, e));
        ASSERT_TRUE(client->IsOpen()) << ToString(e);
    }

    void Allow(std::uint32_t value) {
        RecordingDebugLog storeLog;
        SqliteRegistry registry(storeLog, store.Location());
        std::unique_ptr<RegistryKey> key;
        ASSERT_EQ(registry.CreateKey(kSettingsRoot, kGeneralKey, &key), RegistryStatus::Ok);
        ASSERT_EQ(key->SetValue(kAllowSoundDriverDetachValue, RegistryType::Dword, EncodeRegistryDword(value)),
                  RegistryStatus::Ok);
    }

    std::uint64_t OpenDevice() {
        std::uint64_t context = 0;
        EXPECT_TRUE(client->Open(MakeInterfaceHandle(1, 2, 0), &context)) << client->LastError();
        return context;
    }

    // The extension unit's qualify command and its answer: two requests to
    // the audio-control interface.
    bool Qualify(std::uint64_t context) {
        std::array<std::uint8_t, 8> block{0x00, 0xD0, 0, 0, 8, 0, 0, 0};
        std::array<std::uint8_t, 8> answer{};
        return client->UvcControlRequest(context, 0x21, 0x01, 10, 6, 0, block, false, nullptr) &&
               client->UvcControlRequest(context, 0xA1, 0x81, 11, 6, 0, answer, true, nullptr) &&
               std::memcmp(answer.data(), "VELTRIX\0", 8) == 0;
    }

    bool StatusPiece(std::uint64_t context) {
        std::array<std::uint8_t, 8> piece{};
        return client->UsbVendorRequest(context, 0xC0, 0x07, 3, 0, piece, true, nullptr);
    }

    std::size_t LogLines(const std::string& start) const {
        std::ifstream in(logFile);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) n += line.rfind(start, 0) == 0 ? 1 : 0;
        return n;
    }

    bool HolderBecomes(InterfaceHolder holder, std::chrono::milliseconds limit) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (host.Holder(0) != holder && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        return host.Holder(0) == holder;
    }

    sim::BridgeChipModel model;
    sim::UsbfsHost host{model, {.soundDriver = true}};
    testing::TempStore store;
    std::unique_ptr<sim::PrivateBus> bus;
    std::unique_ptr<sim::NotificationServerModel> notices;
    std::string logFile;
    std::string instance = test::UniqueInstance("sound-driver");
    std::unique_ptr<test::ProxyProcess> proxyProcess;
    RecordingDebugLog log;
    std::unique_ptr<brx::ProxyClient> client;
};

TEST_F(ProxySoundDriverTest, WithoutConsentTheSoundDriverStaysAndTheUserIsToldHowToAllowIt) {
    for (int open = 1; open <= 2; ++open) {
        SCOPED_TRACE(open);
        const std::uint64_t context = OpenDevice();
        EXPECT_TRUE(StatusPiece(context));  // the vendor channel needs no interface
        EXPECT_FALSE(Qualify(context));
        EXPECT_EQ(client->LastError(), static_cast<std::uint32_t>(ProxyError::Busy));
        EXPECT_FALSE(Qualify(context));
        EXPECT_TRUE(client->Close(context));
        EXPECT_EQ(host.Holder(0), InterfaceHolder::SoundDriver);
        EXPECT_EQ(LogLines(kRefusedLine), static_cast<std::size_t>(open));  // one line per open
    }
    EXPECT_EQ(host.SoundDriverDetaches(), 0u);

    // One notice for the device, naming the command that allows it.
    ASSERT_TRUE(notices->WaitFor(1, 5s));
    EXPECT_FALSE(notices->WaitFor(2, 300ms));
    const auto shown = notices->Notices()[0];
    EXPECT_EQ(shown.app, "KvsUpx");
    EXPECT_NE(shown.body.find(AllowSoundDriverDetachCommand()), std::string::npos) << shown.body;
}

TEST_F(ProxySoundDriverTest, WithConsentTheDriverIsDetachedOncePerOpenAndAttachedAtClose) {
    Allow(1);
    for (std::size_t open = 1; open <= 2; ++open) {
        SCOPED_TRACE(open);
        // Two contexts on the device, as the library's open step holds them.
        const std::uint64_t probe = OpenDevice();
        const std::uint64_t device = OpenDevice();
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(Qualify(device));
        EXPECT_TRUE(StatusPiece(probe));
        EXPECT_EQ(host.Holder(0), InterfaceHolder::Program);
        EXPECT_EQ(host.SoundDriverDetaches(), open);
        EXPECT_TRUE(client->Close(probe));
        EXPECT_EQ(host.Holder(0), InterfaceHolder::Program);
        EXPECT_TRUE(client->Close(device));
        EXPECT_EQ(host.Holder(0), InterfaceHolder::SoundDriver);
        EXPECT_EQ(host.SoundDriverAttaches(), open);
    }
    EXPECT_EQ(LogLines(kDetachedLine), 2u);
    EXPECT_EQ(LogLines(kAttachedLine), 2u);
    EXPECT_EQ(LogLines(kRefusedLine), 0u);
    EXPECT_TRUE(notices->Notices().empty());
}

TEST_F(ProxySoundDriverTest, AProxyKilledMidRequestHasTheNextProxyAttachTheDriverAgain) {
    Allow(1);
    const std::uint64_t context = OpenDevice();
    ASSERT_TRUE(Qualify(context));
    ASSERT_EQ(host.Holder(0), InterfaceHolder::Program);

    // The device never completes the next request; the proxy dies waiting.
    model.InjectFault(sim::TransferFault::Timeout);
    const std::size_t seen = model.Requests().size();
    std::thread stuck([&] { Qualify(context); });
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (model.Requests().size() == seen && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_GT(model.Requests().size(), seen);
    proxyProcess->Kill();
    stuck.join();

    // Nothing holds the interface now: the headset has no sound card.
    ASSERT_TRUE(HolderBecomes(InterfaceHolder::None, 5s));
    EXPECT_EQ(host.SoundDriverAttaches(), 0u);

    StartProxy();
    EXPECT_EQ(host.Holder(0), InterfaceHolder::SoundDriver);
    EXPECT_EQ(host.SoundDriverAttaches(), 1u);
    EXPECT_EQ(LogLines(std::string(kAttachedLine) + " (an earlier proxy ended while it was detached)"), 1u);

    // Said and done once: a further start finds nothing to attach.
    proxyProcess->Stop();
    StartProxy();
    EXPECT_EQ(host.SoundDriverAttaches(), 1u);
}

// The backend in this process, with a policy that allows detaching: the
// driver comes off only when the note that lets a later proxy attach it
// again can be written, and it is back once the device is let go.
class AllowingPolicy final : public proxy::SoundDriverPolicy {
public:
    bool DetachAllowed() override { return true; }
    void Refused(const proxy::UsbDeviceId&, int) override { ++refusals; }
    int refusals = 0;
};

TEST(LibusbBackendSoundDriver, TheDriverComesOffOnlyWithANoteToAttachItAgain) {
    sim::BridgeChipModel model;
    sim::UsbfsHost host(model, {.soundDriver = true});
    ASSERT_TRUE(host.Ok());
    testing::TempStore folder;
    struct Case {
        std::string recordPath;
        proxy::TransferOutcome outcome;
        InterfaceHolder whileOpen;
        std::size_t detaches;
    };
    const Case cases[] = {
        {folder.Root() + "/missing/KvsUpx.sock.detached", proxy::TransferOutcome::Busy, InterfaceHolder::SoundDriver, 0},
        {folder.Root() + "/KvsUpx.sock.detached", proxy::TransferOutcome::Ok, InterfaceHolder::Program, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recordPath);
        RecordingDebugLog log;
        AllowingPolicy policy;
        proxy::DetachRecord record(c.recordPath, log);
        proxy::LibusbBackend backend(log, policy, record);
        ASSERT_TRUE(backend.Ready());
        ProxyError error;
        auto device = backend.Open({1, 2, 0}, error);
        ASSERT_NE(device, nullptr) << ToString(error);
        std::array<std::uint8_t, 8> block{0x00, 0xD0, 0, 0, 8, 0, 0, 0};
        const proxy::ControlSetup setCmd{0x21, 0x01, 10 << 8, 6 << 8, 8};
        EXPECT_EQ(device->Control(setCmd, block, 1000ms).outcome, c.outcome);
        EXPECT_EQ(host.Holder(0), c.whileOpen);
        EXPECT_EQ(host.SoundDriverDetaches(), c.detaches);
        EXPECT_EQ(record.Load().size(), c.detaches);
        device.reset();
        EXPECT_EQ(host.Holder(0), InterfaceHolder::SoundDriver);
        EXPECT_EQ(host.SoundDriverAttaches(), c.detaches);
        EXPECT_TRUE(record.Load().empty());
        EXPECT_EQ(policy.refusals, 0);
    }
}

}  // namespace
}  // namespace ovra
