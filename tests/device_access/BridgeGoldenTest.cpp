// Golden call tables: the exact library calls (and what the device models end
// up holding) for every operation and effect of the Gen2Mid and TV520 headsets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <latch>
#include <thread>

#include "device_access/BridgeConnections.h"
#include "device_access/Gen2MidHeadset.h"
#include "device_access/Tv520Headset.h"
#include "tests/support/bridge_double/BridgeFixture.h"
#include "tests/support/bridge_double/BridgeGoldenCalls.h"

namespace ovra::testing {
namespace {

using ::testing::ElementsAreArray;
using std::chrono::milliseconds;

// 229.6, 26.2, 0.0 goes to a device as E6 1A 00.
const Colour kColour{229.6, 26.2, 0.0};

// ---- Gen2Mid -------------------------------------------------------------

class Gen2MidGolden : public ::testing::Test {
protected:
    // Each test starts with the plain copy initialised and the Gen2Mid opened by its product id;
    // clearing the calls afterwards drops the open, so the tables below hold only the headset's
    // own calls.
    void SetUp() override {
        ASSERT_TRUE(fx.plain->Initialised());
        ASSERT_NE(fx.plain->OpenPid(ProductIdOf(DeviceFamily::Gen2Mid)), 0u);
        fx.plainHost.ClearCalls();
    }
    BridgeFixture fx;
    // Members are built in declaration order, so fx exists before the headset binds to fx.plain
    // and fx.clock; moving this line above fx would hand the headset unconstructed objects.
    Gen2MidHeadset headset{*fx.plain, fx.clock};
};

// Every effect writes the three colour bytes to registers 04, 05 and 06, then the mode to 07, then
// waits once for 30 ms. Music uses mode 1, the same as Static. kColour gives 229.6 → 230 = E6 and
// 26.2 → 26 = 1A.
TEST_F(Gen2MidGolden, EffectsWriteColourThenModeAndWait30ms) {
    const struct {
        LightingEffect effect;
        int mode;
    } cases[] = {{LightingEffect::Static, 1},     {LightingEffect::Breathing, 2},
                 {LightingEffect::Strobing, 3},   {LightingEffect::ColourCycle, 4},
                 {LightingEffect::Music, 1},      {LightingEffect::Rainbow, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(LightingEffectName(c.effect));
        // Calls and sleeps are cleared for each case, so every iteration checks one effect alone
        // and not the ones before it.
        fx.plainHost.ClearCalls();
        fx.clock.ClearSleeps();
        EXPECT_TRUE(headset.SetLEDEffect(c.effect, kColour));
        EXPECT_THAT(fx.plainHost.Calls(),
                    ElementsAreArray(Join({Gen2MidRegister(0x04, 0xE6), Gen2MidRegister(0x05, 0x1A),
                                           Gen2MidRegister(0x06, 0x00),
                                           Gen2MidRegister(0x07, c.mode)})));
        EXPECT_THAT(fx.clock.Sleeps(), ElementsAreArray({milliseconds(30)}));
        // The model's registers are checked as well as the call log, which shows the writes
        // reached the device and were not only recorded.
        EXPECT_EQ(fx.gen2mid.registers.Register(0x04), 0xE6);
        EXPECT_EQ(fx.gen2mid.registers.Register(0x05), 0x1A);
        EXPECT_EQ(fx.gen2mid.registers.Register(0x07), c.mode);
    }
}

// Off writes mode 0 to 07 and waits 30 ms. A frame write touches only 0C and does not wait. A
// colour-only write sets 04 to 06, leaves the mode alone and does not wait; 254.5 rounds half up
// to 255.
TEST_F(Gen2MidGolden, OffFrameAndColourOnly) {
    const struct {
        const char* name;
        std::function<bool(Gen2MidHeadset&)> op;
        Calls calls;
        std::vector<milliseconds> sleeps;
    } cases[] = {
        {"off", [](Gen2MidHeadset& h) { return h.SetLEDOff(); }, Gen2MidRegister(0x07, 0),
         {milliseconds(30)}},
        {"frame", [](Gen2MidHeadset& h) { return h.SetLEDFrame(0x9C); },
         Gen2MidRegister(0x0C, 0x9C), {}},
        {"colour only", [](Gen2MidHeadset& h) { return h.WriteColour({1.0, 2.0, 254.5}); },
         Join({Gen2MidRegister(0x04, 1), Gen2MidRegister(0x05, 2), Gen2MidRegister(0x06, 255)}),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx.plainHost.ClearCalls();
        fx.clock.ClearSleeps();
        EXPECT_TRUE(c.op(headset));
        EXPECT_THAT(fx.plainHost.Calls(), ElementsAreArray(c.calls));
        EXPECT_THAT(fx.clock.Sleeps(), ElementsAreArray(c.sleeps));
    }
    EXPECT_EQ(fx.gen2mid.registers.Frame(), 0x9C);  // the written frame is where the animation is
    // The Gen2Mid cannot read back its frame or its setting, so both come back as empty optionals
    // and not as zero.
    EXPECT_FALSE(headset.GetLEDFrame().has_value());
    EXPECT_FALSE(headset.GetLEDSetting().has_value());
}

// DSP values 1 and 0x10001 count as on, while 0 and 2 count as off. A NAK also reports off instead
// of failing. Every case makes exactly one DSP read with the same arguments.
TEST_F(Gen2MidGolden, BleStatusIsReadThroughTheDspWindow) {
    const struct {
        std::uint32_t dspValue;
        bool nak;
        bool on;
    } cases[] = {{1, false, true}, {0, false, false}, {2, false, false}, {0x10001, false, true},
                 {1, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dspValue);
        fx.gen2mid.dsp.SetDspValue(sim::DspWindowModel::kBleStatus, c.dspValue);
        fx.gen2mid.dsp.SetNak(c.nak);
        fx.plainHost.ClearCalls();
        EXPECT_EQ(headset.BleStatusOn(), c.on);
        EXPECT_THAT(fx.plainHost.Calls(),
                    ElementsAreArray({"ReadI2CRegister_DSP(5A, 1800C412, 2)"}));
    }
    // The window transfers the double made for one read: address, command, data.
    fx.gen2mid.dsp.SetNak(false);
    // The NAK is cleared so the window answers, and the log is cleared so that only this one
    // read's transfers are captured.
    fx.gen2mid.dsp.Log().Clear();
    headset.BleStatusOn();
    std::vector<std::string> transfers;
    for (const auto& t : fx.gen2mid.dsp.Log().Transfers()) transfers.push_back(t.ToString());
    // The 32-bit address 1800C412 goes out as two halves, C412 to register 01 and then 1800 to 02.
    // The 0002 to register 00 is the command, and the data is read back from 03 and 04.
    EXPECT_THAT(transfers, ElementsAreArray({"W 01 [C4 12]", "W 02 [18 00]", "W 00 [00 02]",
                                             "R 03 [00 01]", "R 04 [00 00]"}));
}

// ---- TV520 ---------------------------------------------------------------

class Tv520Golden : public ::testing::Test {
protected:
    // The TV520 is opened through the counted connection before each test. Clearing the calls
    // leaves only what the headset does.
    void SetUp() override {
        ASSERT_TRUE(fx.ene->Initialised());
        ASSERT_TRUE(connection.OpenTV520());
        fx.eneHost.ClearCalls();
    }
    BridgeFixture fx;
    Tv520Connection connection{*fx.ene};
    // This relies on declaration order: fx, then the connection that opens the device, then the
    // headset that uses it.
    Tv520Headset headset{*fx.ene, fx.clock};
};

// Inside the Bracket(3)…Bracket(2) pair, each controller, CC and then CE, gets 8020=0, 802F=1, the
// colour block at 8160 and the mode at 8021. After that both get 802F=1 again and are applied, and
// the clock sleeps 50 ms twice. Rainbow is mode 5 here, while the Gen2Mid uses 6.
TEST_F(Tv520Golden, EffectsWriteBlockModeApplyInsideTheBracket) {
    const auto leds = Leds(0xE6, 0x1A, 0x00);
    const struct {
        LightingEffect effect;
        int mode;
    } cases[] = {{LightingEffect::Static, 1},   {LightingEffect::Breathing, 2},
                 {LightingEffect::Strobing, 3}, {LightingEffect::ColourCycle, 4},
                 {LightingEffect::Rainbow, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(LightingEffectName(c.effect));
        fx.eneHost.ClearCalls();
        fx.clock.ClearSleeps();
        // The apply count is taken before each case, so the check below asks for exactly one more
        // apply whatever the earlier cases did.
        const int appliesBefore = fx.tv520.first.ApplyCount();
        EXPECT_TRUE(headset.SetLEDEffect(c.effect, kColour));
        EXPECT_THAT(fx.eneHost.Calls(),
                    ElementsAreArray(Join({
                        Bracket(3),
                        Reg(0xCC, 0x8020, 0), Reg(0xCC, 0x802F, 1), Block(0xCC, 0x8160, leds),
                        Reg(0xCC, 0x8021, c.mode),
                        Reg(0xCE, 0x8020, 0), Reg(0xCE, 0x802F, 1), Block(0xCE, 0x8160, leds),
                        Reg(0xCE, 0x8021, c.mode),
                        Reg(0xCC, 0x802F, 1), Reg(0xCE, 0x802F, 1),
                        Apply(0xCC), Apply(0xCE),
                        Bracket(2),
                    })));
        EXPECT_THAT(fx.clock.Sleeps(), ElementsAreArray({milliseconds(50), milliseconds(50)}));
        for (auto* controller : {&fx.tv520.first, &fx.tv520.second}) {
            EXPECT_EQ(controller->ApplyCount(), appliesBefore + 1);
            EXPECT_EQ(controller->AppliedMode(), c.mode);
            // All eight LEDs of the 8160 block are checked, so each one must carry E6 1A 00.
            for (int led = 0; led < 8; ++led)
                EXPECT_EQ(controller->LedColour(0x8160, led), (sim::EneColour{0xE6, 0x1A, 0x00}));
        }
    }
}

// Music sets 8020 to 1 on both controllers and writes no colour block, no mode and no apply. There
// is no sleep and no closing Bracket(2).
TEST_F(Tv520Golden, MusicHandsTheColoursOverAndLeavesTheBracketOpen) {
    EXPECT_TRUE(headset.SetLEDEffect(LightingEffect::Music, kColour));
    EXPECT_THAT(fx.eneHost.Calls(),
                ElementsAreArray(Join({Bracket(3),
                                       Reg(0xCC, 0x8020, 1), Reg(0xCC, 0x802F, 1),
                                       Reg(0xCE, 0x8020, 1), Reg(0xCE, 0x802F, 1),
                                       Reg(0xCC, 0x802F, 1), Reg(0xCE, 0x802F, 1)})));
    EXPECT_TRUE(fx.clock.Sleeps().empty());
    EXPECT_EQ(fx.tv520.first.ApplyCount(), 0);
    EXPECT_EQ(fx.tv520.second.Register(0x8020), 1);
}

TEST_F(Tv520Golden, OffFrameReadAndColourOnly) {
    fx.tv520.first.AdvanceFrame(0x37);
    // The two controllers get different frames, so a read returning 0x37 proves the frame came
    // from CC.
    fx.tv520.second.AdvanceFrame(0x99);  // only the first controller's frame is read
    const struct {
        const char* name;
        std::function<bool(Tv520Headset&)> op;
        Calls calls;
        int sleeps50;
    } cases[] = {
        {"off", [](Tv520Headset& h) { return h.SetLEDOff(); },
         Join({Bracket(3),
               Reg(0xCC, 0x8020, 0), Reg(0xCC, 0x802F, 1), Reg(0xCC, 0x8021, 0),
               Reg(0xCC, 0x802F, 1), Apply(0xCC),
               Reg(0xCE, 0x8020, 0), Reg(0xCE, 0x802F, 1), Reg(0xCE, 0x8021, 0),
               Reg(0xCE, 0x802F, 1), Apply(0xCE),
               Bracket(2)}),
         2},
        {"read frame", [](Tv520Headset& h) { return h.GetLEDFrame() == 0x37; },
         Join({Bracket(3), {Write(0xCC, 0x00, {0x80, 0xF3})},
               {"ReadI2CSuperRegister(CC, 2, 1, 81, 1)"}, Bracket(2)}),
         0},
        {"write frame", [](Tv520Headset& h) { return h.SetLEDFrame(0x41); },
         Join({Bracket(3), Reg(0xCC, 0x80F2, 0x41), Reg(0xCE, 0x80F2, 0x41), Bracket(2)}), 0},
        {"colour only, no bracket", [](Tv520Headset& h) { return h.WriteColour({10, 20, 30}); },
         Join({Block(0xCC, 0x8100, Leds(10, 20, 30)), Block(0xCE, 0x8100, Leds(10, 20, 30)),
               Reg(0xCC, 0x802F, 1), Reg(0xCE, 0x802F, 1)}),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx.eneHost.ClearCalls();
        fx.clock.ClearSleeps();
        EXPECT_TRUE(c.op(headset));
        EXPECT_THAT(fx.eneHost.Calls(), ElementsAreArray(c.calls));
        // The expected sleeps are c.sleeps50 entries of 50 ms each. Off has two, one per
        // controller; the other cases have none.
        EXPECT_EQ(fx.clock.Sleeps(), std::vector<ovra::Clock::Duration>(c.sleeps50, milliseconds(50)));
    }
    EXPECT_EQ(fx.tv520.first.AppliedMode(), 0);
    // The frame written through 80F2 is checked on the model at 80F3 of the second controller,
    // which shows the write reached CE as well as CC.
    EXPECT_EQ(fx.tv520.second.Register(0x80F3), 0x41);
    EXPECT_EQ(fx.tv520.second.LedColour(0x8100, 7), (sim::EneColour{10, 20, 30}));
    EXPECT_FALSE(headset.GetLEDSetting().has_value());
}

// A NAK and an unplugged device both read as nullopt, never as frame 0. A frame write fails while
// unplugged. Once plugged back in, the controller's frame of 0x37 reads back unchanged.
TEST_F(Tv520Golden, FailedFrameReadIsReportedNotTurnedIntoZero) {
    fx.tv520.first.AdvanceFrame(0x37);
    fx.tv520.first.SetNak(true);
    EXPECT_EQ(headset.GetLEDFrame(), std::nullopt);
    fx.tv520.first.SetNak(false);
    fx.eneHost.unplugged = true;
    EXPECT_EQ(headset.GetLEDFrame(), std::nullopt);
    EXPECT_FALSE(headset.SetLEDFrame(1));
    fx.eneHost.unplugged = false;
    EXPECT_EQ(headset.GetLEDFrame(), 0x37);
}

TEST_F(Tv520Golden, BlockLongerThan32BytesSendsOnlyTheAddress) {
    const std::vector<std::uint8_t> tooLong(33, 0xAB);
    const std::vector<std::uint8_t> full(32, 0xCD);
    {
        // The test takes the binding's device lock itself, because it calls WriteENEBlock directly
        // and not through a headset operation.
        std::lock_guard lock(fx.ene->DeviceLock());
        // A 33-byte block is refused after sending only the pointer write of 8100, while exactly
        // 32 bytes goes through as a block.
        EXPECT_FALSE(headset.WriteENEBlock(0xCC, 0x8100, tooLong));
        EXPECT_TRUE(headset.WriteENEBlock(0xCE, 0x8100, full));
    }
    EXPECT_THAT(fx.eneHost.Calls(),
                ElementsAreArray(Join({{Write(0xCC, 0x00, {0x81, 0x00})},
                                       Block(0xCE, 0x8100, full)})));
    EXPECT_EQ(fx.tv520.first.Register(0x8100), 0);
    // 0x811F is 0x8100 + 31, the last byte of the 32-byte block. CC's 8100 stays 0 because no data
    // followed its address.
    EXPECT_EQ(fx.tv520.second.Register(0x811F), 0xCD);
}

// Two threads drive the same headset (the UI's apply and the frame sync):
// every register access must stay a pointer write directly followed by its
// own data transfer on the controller.
TEST_F(Tv520Golden, ConcurrentOperationsNeverSplitARegisterAccess) {
    // Each frame write and each frame read costs CC one pointer transfer plus one data transfer:
    // 3000 rounds × 2 threads × 2 = 12000 transfers.
    constexpr int kRounds = 3000;
    fx.tv520.first.Log().Clear();
    // The latch releases both threads together, so their calls overlap as much as possible.
    std::latch start(2);
    std::thread writer([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) headset.SetLEDFrame(static_cast<std::uint8_t>(i));
    });
    std::thread reader([&] {
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) headset.GetLEDFrame();
    });
    writer.join();
    reader.join();
    const auto transfers = fx.tv520.first.Log().Transfers();
    ASSERT_EQ(transfers.size(), kRounds * 2u * 2u);
    // The log is walked in pairs. Each even entry must be the pointer write to 00, followed by W
    // 01 when it points at 80F2 or by R 81 otherwise. A split access would put a pointer where
    // data is expected.
    for (std::size_t i = 0; i < transfers.size(); i += 2) {
        const auto& pointer = transfers[i];
        const auto& data = transfers[i + 1];
        ASSERT_EQ(pointer.ToString().substr(0, 4), "W 00") << i;
        if (pointer.data == std::vector<std::uint8_t>{0x80, 0xF2})
            ASSERT_EQ(data.ToString().substr(0, 4), "W 01") << i;
        else
            ASSERT_EQ(data.ToString().substr(0, 4), "R 81") << i;
    }
}

}  // namespace
}  // namespace ovra::testing
