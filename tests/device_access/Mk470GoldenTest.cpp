// The MK470 operations: the exact 32-byte reports per operation and effect,
// answers read back, failed exchanges, and the microphone binding's rules. The
// library is faked in-process here (its real counterpart is tested over
// hidraw in tests/mic_library).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "device_access/LightingModeCodes.h"
#include "device_access/MicBinding.h"
#include "device_access/Mk470Microphone.h"
#include "platform/fake/FakeModuleLoader.h"
#include "platform/fake/RecordingDebugLog.h"
#include "sim/mic/MicrophoneModel.h"

namespace ovra {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Report = std::vector<std::uint8_t>;

// The fake library talks to one in-process model.
sim::MicrophoneModel* g_model = nullptr;
int g_connects = 0;

// Succeeds only when the binding passes selector 0xFF89 and a 100 ms timeout while a model is
// installed, so a binding that connects with other arguments fails the ConnectDevice assertion in
// SetUp.
extern "C" unsigned char FakeConnect(int selector, int timeoutMs) {
    ++g_connects;
    return selector == 0xFF89 && timeoutMs == 100 && g_model != nullptr;
}
// Stands in for the library's in/out exchange: it takes function 0xCC and a 32-byte buffer, and
// answers in that same buffer. It returns 0 when the model rejects the report or queues no answer,
// so every fault shows up to the binding as a failed call.
extern "C" unsigned char FakeExchange(int function, unsigned char* report, int length) {
    if (function != 0xCC || length != 32 || g_model == nullptr) return 0;
    // The model takes 33 bytes, with byte 0 left zero ahead of the 32 report bytes. The request
    // therefore starts at out[1].
    std::vector<std::uint8_t> out(33, 0);
    std::copy(report, report + 32, out.begin() + 1);
    if (g_model->OnOutputReport(out).action != sim::ModelAction::Accept) return 0;
    // A round trip to the device takes a while; other threads run meanwhile.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    const auto answer = g_model->TakeInterruptReport();
    if (!answer) return 0;
    // The copy is capped at 32 bytes so a longer answer cannot overrun the caller's array. A
    // shorter answer leaves the tail of the request in place.
    std::copy(answer->begin(), answer->begin() + std::min<std::size_t>(answer->size(), 32), report);
    return 1;
}
extern "C" unsigned char FakeDisconnect() { return 1; }

// These are the three export names the binding resolves. The MicBinding test erases one at a time
// from this table.
FakeModuleLoader::Exports AllExports() {
    return {{"ConnectDevice", reinterpret_cast<void*>(&FakeConnect)},
            {"TestInterruptINOUT", reinterpret_cast<void*>(&FakeExchange)},
            {"DisconnectDevice", reinterpret_cast<void*>(&FakeDisconnect)}};
}

// Builds a 32-byte report from a command, a register and a value, with the rest zero. Write uses
// command 0x10, and Dump is 0x81 with register and value zero.
Report Request(std::uint8_t command, std::uint8_t reg, std::uint8_t value) {
    Report report(32, 0);
    report[0] = command;
    report[1] = reg;
    report[2] = value;
    return report;
}
Report Write(std::uint8_t reg, std::uint8_t value) { return Request(0x10, reg, value); }
Report Dump() { return Request(0x81, 0, 0); }

class Mk470Golden : public ::testing::Test {
protected:
    // The order matters. The model must be installed before any fake call, and the binding must be
    // loaded and connected before the device is built over it. An ASSERT failure here skips the
    // test body.
    void SetUp() override {
        g_model = &model;
        loader.Add("ITECCTdll.dll", AllExports());
        binding = MicBinding::Load(loader, log);
        ASSERT_TRUE(binding->Ready());
        ASSERT_TRUE(binding->ConnectDevice());
        device.emplace(*binding, log);
    }
    // Clearing the model pointer makes a later fake call fail instead of reaching this fixture's
    // destroyed model.
    void TearDown() override { g_model = nullptr; }

    sim::MicrophoneModel model;
    FakeModuleLoader loader;
    RecordingDebugLog log;
    std::unique_ptr<MicBinding> binding;
    // The device is optional because it can only be constructed once the binding exists and is
    // connected. mic() is valid only after SetUp succeeded.
    std::optional<Mk470Microphone> device;
    Mk470Microphone& mic() { return *device; }
};

// Each effect sends four writes: red, green and blue into 0x04–0x06, rounded to the nearest byte
// (229.6 → 230 = 0xE6, 26.2 → 26 = 0x1A), then the mode into 0x07. Strobing and ColourCycle share
// mode 3, and Music falls back to Static's 1.
TEST_F(Mk470Golden, EffectsWriteColourThenTheMicrophonesMode) {
    const struct {
        LightingEffect effect;
        std::uint8_t mode;
    } cases[] = {{LightingEffect::Static, 1},   {LightingEffect::Breathing, 2},
                 {LightingEffect::Strobing, 3}, {LightingEffect::ColourCycle, 3},
                 {LightingEffect::Music, 1},    {LightingEffect::Rainbow, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(LightingEffectName(c.effect));
        // Requests are cleared per case so each comparison sees only that effect's four reports.
        model.ClearRequests();
        EXPECT_TRUE(mic().SetLEDEffect(c.effect, {229.6, 26.2, 0.0}));
        EXPECT_THAT(model.Requests(), ElementsAre(Write(0x04, 0xE6), Write(0x05, 0x1A),
                                                  Write(0x06, 0x00), Write(0x07, c.mode)));
        // Reading register 0x07 back shows the model applied the mode, not just logged the report.
        EXPECT_EQ(model.Register(0x07), c.mode);
    }
}

TEST_F(Mk470Golden, OffFrameColourAndDumps) {
    // Register 0x0B is preset to 0x5D, which differs from the frame written later. A frame read of
    // 0x42 therefore cannot have come from 0x0B.
    model.SetRegister(0x0B, 0x5D);
    // SwitchOff sends a single report, mode 4 into 0x07, and touches no colour register.
    EXPECT_EQ(mic().SwitchOff(), 4);  // the answer's byte 2: the microphone's effect value
    EXPECT_TRUE(mic().SetLEDFrame(0x42));
    EXPECT_TRUE(mic().WriteColour({1, 2, 3}));
    // Each read costs one Dump report. The setting's mode is still 4 because WriteColour writes
    // only 0x04–0x06.
    const auto setting = mic().GetLEDSetting();
    const auto frame = mic().GetLEDFrame();
    EXPECT_THAT(model.Requests(),
                ElementsAre(Write(0x07, 0x04), Write(0x0C, 0x42), Write(0x04, 1), Write(0x05, 2),
                            Write(0x06, 3), Dump(), Dump()));
    ASSERT_TRUE(setting.has_value());
    EXPECT_EQ(setting->red, 1);
    EXPECT_EQ(setting->green, 2);
    EXPECT_EQ(setting->blue, 3);
    EXPECT_EQ(setting->mode, 4);
    EXPECT_EQ(frame, 0x42);
    // The frame 0x42 is logged as decimal 66 and the setting as four decimal numbers, in that
    // order.
    EXPECT_THAT(log.Texts(), ElementsAre("66\n\n", "Mic: 1 2 3 4\n"));
}

// Under each fault, every read yields nullopt rather than partial data, and the write returns
// false. Only SetLEDFrame logs a failure line; the log is cleared per case so the expectation
// holds for each fault alone.
TEST_F(Mk470Golden, FailedOrForeignAnswersAreReportedNotUsed) {
    model.SetRegister(0x0B, 0x11);
    const struct {
        sim::MicFault fault;
        const char* name;
    } cases[] = {{sim::MicFault::NoAnswer, "no answer"},
                 {sim::MicFault::Garbage, "garbage"},
                 {sim::MicFault::UnplugOnRequest, "unplugged"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model.SetFault(c.fault);
        log.Clear();
        EXPECT_EQ(mic().GetLEDFrame(), std::nullopt);
        EXPECT_EQ(mic().GetLEDSetting(), std::nullopt);
        EXPECT_EQ(mic().SwitchOff(), std::nullopt);
        EXPECT_FALSE(mic().SetLEDFrame(9));
        EXPECT_THAT(log.Texts(), ElementsAre("\nSetLEDFrame to MK470 Failed!\n"));
    }
    // The fault is reset before the last read, so that read succeeds and shows what the device
    // holds.
    model.SetFault(sim::MicFault::None);
    // The device took the frame write; only its answer was lost.
    EXPECT_EQ(mic().GetLEDFrame(), 9);
}

// The UI thread's apply and the frame-sync thread's read must not interleave
// their reports: every effect stays four writes in a row.
TEST_F(Mk470Golden, ConcurrentOperationsKeepTheirReportsTogether) {
    // Each round is 4 writes from the apply thread plus 1 Dump from the sync thread, so 300 rounds
    // give 1500 reports.
    constexpr int kRounds = 300;
    // The latch releases both threads together, so their loops overlap as much as possible.
    std::latch start(2);
    std::thread apply([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) mic().SetLEDEffect(LightingEffect::Breathing, {9, 8, 7});
    });
    std::thread sync([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(mic().GetLEDFrame().has_value());
    });
    apply.join();
    sync.join();
    const auto requests = model.Requests();
    ASSERT_EQ(requests.size(), kRounds * 5u);
    // The walk skips each Dump. Any other report must open a full four-write effect, so a Dump
    // landing inside an effect fails the next ASSERT.
    for (std::size_t i = 0; i < requests.size();) {
        if (requests[i] == Dump()) {
            ++i;
            continue;
        }
        ASSERT_EQ(requests[i], Write(0x04, 9)) << i;
        ASSERT_EQ(requests[i + 1], Write(0x05, 8)) << i;
        ASSERT_EQ(requests[i + 2], Write(0x06, 7)) << i;
        ASSERT_EQ(requests[i + 3], Write(0x07, 2)) << i;
        i += 4;
    }
}

// A missing library and each missing export leave the binding not ready and log nothing. Calls on
// it just return false. Only a library that exists but fails to load logs, and it carries the
// loader's own error text.
TEST(MicBinding, ReadyOnlyWithTheLibraryAndAllThreeExports) {
    RecordingDebugLog log;
    {
        FakeModuleLoader loader;  // no library at all
        auto binding = MicBinding::Load(loader, log);
        EXPECT_FALSE(binding->Ready());
        EXPECT_FALSE(binding->ConnectDevice());
        MicReport report{};
        EXPECT_FALSE(binding->Exchange(report));
    }
    for (const char* missing : {"ConnectDevice", "TestInterruptINOUT", "DisconnectDevice"}) {
        SCOPED_TRACE(missing);
        FakeModuleLoader loader;
        auto exports = AllExports();
        // The exports are removed by name, so each iteration lacks exactly one of the three.
        exports.erase(missing);
        loader.Add("ITECCTdll.dll", exports);
        EXPECT_FALSE(MicBinding::Load(loader, log)->Ready());
    }
    EXPECT_TRUE(log.Texts().empty());
    FakeModuleLoader broken;
    broken.AddBroken("ITECCTdll.dll");
    EXPECT_FALSE(MicBinding::Load(broken, log)->Ready());
    EXPECT_THAT(log.Texts(), ElementsAre("\nLoad ITECCTdll.dll failed: invalid ELF header\n"));
}

// For MK470, 1–3 decode to effects, and 3 reads as ColourCycle even though Strobing also writes 3.
// Mode 4 means off with no effect. Modes 0, 5, 6 and 0xFF decode to nothing, including 6, which
// Rainbow writes.
TEST(MicModeCodes, WhatTheReportedModeMeans) {
    const struct {
        std::uint8_t mode;
        ReportedLight light;
    } cases[] = {
        {1, {LightingEffect::Static}},     {2, {LightingEffect::Breathing}},
        {3, {LightingEffect::ColourCycle}}, {4, {std::nullopt, true}},  // the light is off
        {0, {}},                           {5, {}},
        {6, {}},                           {0xFF, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_EQ(DecodeReportedMode(DeviceFamily::MK470, c.mode), c.light);
    }
}

// Each family has its own code per effect. TV520 has no Music code (nullopt), while Gen2Mid and
// MK470 reuse Static's 1 for Music. Only the HID codes are distinct for every effect, which is why
// the Gen2 round trip holds.
TEST(LightingModeCodes, EveryFamilysCodePerEffect) {
    const struct {
        LightingEffect effect;
        int gen2mid;
        std::optional<std::uint8_t> tv520;
        int mk470;
        int hid;
    } cases[] = {
        {LightingEffect::Static, 1, 1, 1, 1},     {LightingEffect::Breathing, 2, 2, 2, 2},
        {LightingEffect::Strobing, 3, 3, 3, 3},   {LightingEffect::ColourCycle, 4, 4, 3, 4},
        {LightingEffect::Music, 1, std::nullopt, 1, 5}, {LightingEffect::Rainbow, 6, 5, 6, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(LightingEffectName(c.effect));
        EXPECT_EQ(Gen2MidModeFor(c.effect), c.gen2mid);
        EXPECT_EQ(Tv520ModeFor(c.effect), c.tv520);
        EXPECT_EQ(Mk470ModeFor(c.effect), c.mk470);
        EXPECT_EQ(HidHeadsetModeCode(c.effect), c.hid);
        // The HID headsets report the code they were sent; the bridge-attached
        // ones report none.
        EXPECT_EQ(DecodeReportedMode(DeviceFamily::Gen2, HidHeadsetModeCode(c.effect)),
                  ReportedLight{c.effect});
        // TV520 decodes to nothing for every code. value_or(0) feeds 0 for Music.
        EXPECT_EQ(DecodeReportedMode(DeviceFamily::TV520, c.tv520.value_or(0)), ReportedLight{});
    }
    for (std::uint8_t unknown : {0, 7, 0xFF})
        EXPECT_EQ(DecodeReportedMode(DeviceFamily::Gen2Entry, unknown), ReportedLight{}) << int(unknown);
    EXPECT_EQ(kGen2MidModeOff, 0);
    EXPECT_EQ(kTv520ModeOff, 0);
    // MK470's off code is 4, unlike the 0 of the other two families, which is why SwitchOff writes
    // 4.
    EXPECT_EQ(kMk470ModeOff, 4);
}

}  // namespace
}  // namespace ovra
