// The golden operations once more, through the real bridge library (its
// logic in-process, over the bridge-chip model that carries the headset
// models): the devices must see exactly the transfers they see through the
// library double, and the bracket requests must reach the bridge.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "device_access/BridgeConnections.h"
#include "device_access/Gen2MidHeadset.h"
#include "device_access/Tv520Headset.h"
#include "platform/fake/FakeModuleLoader.h"
#include "tests/support/bridge_double/BridgeFixture.h"
#include "tests/support/bridge_library/ModelTestBed.h"

namespace ovra::testing {
namespace {

using ::testing::ElementsAre;

// Each loaded copy of the library is one library instance: the exports of
// copy N forward to instance N.
brx::BrxLibrary* g_copies[2] = {};

// Each instantiation is a separate plain function with its own address, usable as a C export, that
// forwards to g_copies[N]. Loading copy 0 and copy 1 by name therefore reaches two independent
// library instances.
template <int N> int Initialize(int reserved, int mode) { return g_copies[N]->Initialize(reserved, mode); }
template <int N> int UnInitialize() { return g_copies[N]->UnInitialize(); }
template <int N> unsigned Open(unsigned index) { return static_cast<unsigned>(g_copies[N]->Open(index)); }
template <int N> unsigned OpenPid(unsigned pid) { return static_cast<unsigned>(g_copies[N]->OpenPid(pid)); }
template <int N> int Close() { return g_copies[N]->Close(); }
template <int N> int CustomerControl(int mode) { return g_copies[N]->CustomerControl(mode); }
// All arguments and the result pass through unchanged to the library instance.
template <int N> int ReadSuper(int s, int b, int w, unsigned r, unsigned l, unsigned char* d) {
    return g_copies[N]->ReadSuperRegister(s, b, w, r, l, d);
}
template <int N> int WriteSuper(int s, int b, int w, unsigned r, unsigned l, const unsigned char* d) {
    return g_copies[N]->WriteSuperRegister(s, b, w, r, l, d);
}
template <int N> int ReadDsp(int s, unsigned a, unsigned* v, unsigned w) {
    return g_copies[N]->ReadDspRegister(s, a, v, w);
}
template <int N> int WriteDsp(int s, unsigned a, unsigned v, unsigned w) {
    return g_copies[N]->WriteDspRegister(s, a, v, w);
}

// This is the export table for copy N, under the names the bridge binding resolves.
template <int N> FakeModuleLoader::Exports CopyExports() {
    return {{"BrxLib_Initialize", reinterpret_cast<void*>(&Initialize<N>)},
            {"BrxLib_UnInitialize", reinterpret_cast<void*>(&UnInitialize<N>)},
            {"UVC_Open", reinterpret_cast<void*>(&Open<N>)},
            {"UVC_OpenPID", reinterpret_cast<void*>(&OpenPid<N>)},
            {"UVC_Close", reinterpret_cast<void*>(&Close<N>)},
            {"USB_Customer_Control", reinterpret_cast<void*>(&CustomerControl<N>)},
            {"ReadI2CSuperRegister", reinterpret_cast<void*>(&ReadSuper<N>)},
            {"WriteI2CSuperRegister", reinterpret_cast<void*>(&WriteSuper<N>)},
            {"ReadI2CRegister_DSP", reinterpret_cast<void*>(&ReadDsp<N>)},
            {"WriteI2CRegister_DSP", reinterpret_cast<void*>(&WriteDsp<N>)}};
}

// Both headsets as the real library reaches them: each behind its own bridge chip.
struct RealLibraryBed {
    // The headset models go on I2C addresses behind each chip: Gen2Mid at 0x52 and 0x5A, TV520 at
    // 0xCC and 0xCE. g_copies must be set before the loads, because the bindings are already
    // initialised when the constructor returns, and that goes through the copies.
    RealLibraryBed() {
        auto& gen2midChip = plainBed.AddDevice(ProductIdOf(DeviceFamily::Gen2Mid)).model;
        gen2midChip.AttachI2c(0x52, &gen2mid.registers);
        gen2midChip.AttachI2c(0x5A, &gen2mid.dsp);
        auto& tv520Chip = eneBed.AddDevice(ProductIdOf(DeviceFamily::TV520)).model;
        tv520Chip.AttachI2c(0xCC, &tv520.first);
        tv520Chip.AttachI2c(0xCE, &tv520.second);
        g_copies[0] = &plainBed.Library();
        g_copies[1] = &eneBed.Library();
        loader.Add("B2Xlib.dll", CopyExports<0>());
        loader.Add("B2Xlib_ene.dll", CopyExports<1>());
        plain = BridgeBinding::Load(loader, kPlainBridgeLibrary, false, log);
        ene = BridgeBinding::Load(loader, kEneBridgeLibrary, true, log);
    }
    // The pointers are cleared so the next bed starts with no instance installed.
    ~RealLibraryBed() { g_copies[0] = g_copies[1] = nullptr; }

    sim::Gen2MidHeadsetModel gen2mid;
    sim::Tv520HeadsetModel tv520;
    brx::test::ModelTestBed plainBed, eneBed;
    FakeModuleLoader loader;
    RecordingDebugLog log;
    ManualClock clock;
    std::unique_ptr<BridgeBinding> plain, ene;
};

// Each transfer is rendered as text, then the log is cleared, so the next call returns only newer
// transfers.
std::vector<std::string> Transfers(sim::I2cTransferLog& log) {
    std::vector<std::string> texts;
    for (const auto& t : log.Transfers()) texts.push_back(t.ToString());
    log.Clear();
    return texts;
}

struct Sequence {
    const char* name;
    std::function<void(Gen2MidHeadset&, Tv520Headset&)> run;
    std::size_t transfers;  // I2C transfers of the golden tables, all devices
};

// Every effect code from 0 up to kLightingEffectCount is sent to both headsets with the same
// colour.
const Sequence kSequences[] = {
    {"effects", [](Gen2MidHeadset& g, Tv520Headset& t) {
         for (std::uint32_t code = 0; code < kLightingEffectCount; ++code) {
             const auto effect = static_cast<LightingEffect>(code);
             g.SetLEDEffect(effect, {229.6, 26.2, 0.0});
             t.SetLEDEffect(effect, {229.6, 26.2, 0.0});
         }
     },
     6 * 4 + 5 * 28 + 12},
    {"off, frames, colour only, reads", [](Gen2MidHeadset& g, Tv520Headset& t) {
         g.SetLEDOff();
         t.SetLEDOff();
         g.SetLEDFrame(0x31);
         t.SetLEDFrame(0x32);
         EXPECT_EQ(t.GetLEDFrame(), 0x32);
         g.WriteColour({1, 2, 3});
         t.WriteColour({4, 5, 6});
         EXPECT_FALSE(g.BleStatusOn());
     },
     1 + 24 + 1 + 4 + 2 + 3 + 8 + 5},
};

// Each sequence runs on a fresh double bed and a fresh real-library bed, and the per-device
// transfer lists are compared. The fixed total stops two equally empty lists from passing.
TEST(RealBridgeLibraryGolden, DevicesSeeTheSameTransfersAsThroughTheDouble) {
    for (const auto& sequence : kSequences) {
        SCOPED_TRACE(sequence.name);
        BridgeFixture viaDouble;
        ASSERT_TRUE(viaDouble.plain->Loaded() && viaDouble.ene->Loaded());
        RealLibraryBed viaLibrary;
        ASSERT_TRUE(viaLibrary.plain->Initialised());
        ASSERT_TRUE(viaLibrary.ene->Initialised());

        // The indices are seen[side][device]. Side 0 is the double and side 1 the real library.
        // Devices are Gen2Mid registers, Gen2Mid DSP, then the first and second TV520 targets.
        std::vector<std::string> seen[2][4];
        int side = 0;
        auto runOn = [&](BridgeBinding& plain, BridgeBinding& ene, ManualClock& clock,
                         sim::Gen2MidHeadsetModel& g2, sim::Tv520HeadsetModel& tv) {
            // Opening and connecting happen before the logs are cleared, so only the sequence's
            // own transfers are compared.
            ASSERT_NE(plain.OpenPid(ProductIdOf(DeviceFamily::Gen2Mid)), 0u);
            Tv520Connection connection(ene);
            ASSERT_TRUE(connection.OpenTV520());
            for (auto* log : {&g2.registers.Log(), &g2.dsp.Log(), &tv.first.Log(), &tv.second.Log()})
                log->Clear();
            Gen2MidHeadset gen2mid(plain, clock);
            Tv520Headset tv520(ene, clock);
            sequence.run(gen2mid, tv520);
            seen[side][0] = Transfers(g2.registers.Log());
            seen[side][1] = Transfers(g2.dsp.Log());
            seen[side][2] = Transfers(tv.first.Log());
            seen[side][3] = Transfers(tv.second.Log());
            // Incrementing side makes the second runOn fill seen[1].
            ++side;
        };
        runOn(*viaDouble.plain, *viaDouble.ene, viaDouble.clock, viaDouble.gen2mid, viaDouble.tv520);
        runOn(*viaLibrary.plain, *viaLibrary.ene, viaLibrary.clock, viaLibrary.gen2mid,
              viaLibrary.tv520);
        std::size_t total = 0;
        for (int device = 0; device < 4; ++device) {
            SCOPED_TRACE(device);
            EXPECT_EQ(seen[1][device], seen[0][device]);
            total += seen[0][device].size();
        }
        EXPECT_EQ(total, sequence.transfers);
    }
}

// Rainbow sends customer-control 3 then 2 to the bridge, and both TV520 targets apply mode 5.
// Music adds only a 3, with no closing 2. It writes 1 into register 0x8020 without a new apply, so
// ApplyCount stays at Rainbow's 1. Interleaves must stay zero.
TEST(RealBridgeLibraryGolden, BracketReachesTheBridgeAndMusicLeavesItOpen) {
    RealLibraryBed bed;
    Tv520Connection connection(*bed.ene);
    ASSERT_TRUE(connection.OpenTV520());
    Tv520Headset tv520(*bed.ene, bed.clock);
    // devices[0] is the only chip added to eneBed, the TV520's.
    auto& chip = bed.eneBed.devices[0]->model;
    ASSERT_TRUE(tv520.SetLEDEffect(LightingEffect::Rainbow, {0, 0, 255}));
    EXPECT_THAT(chip.CustomerControls(), ElementsAre(3, 2));
    EXPECT_EQ(bed.tv520.first.AppliedMode(), 5);
    EXPECT_EQ(bed.tv520.second.AppliedMode(), 5);
    ASSERT_TRUE(tv520.SetLEDEffect(LightingEffect::Music, {0, 0, 255}));
    EXPECT_THAT(chip.CustomerControls(), ElementsAre(3, 2, 3));
    EXPECT_EQ(bed.tv520.first.Register(0x8020), 1);
    EXPECT_EQ(bed.tv520.first.ApplyCount(), 1);
    EXPECT_EQ(chip.Interleaves(), 0u);
}

}  // namespace
}  // namespace ovra::testing
