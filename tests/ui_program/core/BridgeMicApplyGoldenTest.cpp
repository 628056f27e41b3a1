// The exact calls the bridge-attached headsets and the exact reports the
// microphone receive when the model applies a choice or switches off, through
// the program's own device connections: both bridge-library double copies over the I2C
// headset models, and the microphone library faked in-process over the
// microphone model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "device_access/HidControl.h"
#include "device_access/MicBinding.h"
#include "platform/fake/FakeModuleLoader.h"
#include "platform/fake/FakeNamedObjects.h"
#include "platform/fake/ScriptedDeviceTree.h"
#include "sim/hid/InProcessHidHost.h"
#include "sim/mic/MicrophoneModel.h"
#include "tests/support/bridge_double/BridgeFixture.h"
#include "tests/support/bridge_double/BridgeGoldenCalls.h"
#include "tests/support/device_access/InProcessMicLibrary.h"
#include "tests/support/ui_program/ModelFixture.h"
#include "device_access/BoundDeviceConnections.h"

namespace ovra::test {
namespace {

using ::testing::ElementsAreArray;
using testing::Calls;

// ---- the calls and reports the devices must see ----

using testing::Apply;
using testing::Block;
using testing::Bracket;
using testing::Gen2MidRegister;
using testing::Join;
using testing::Leds;
using testing::Reg;

// Expected bridge calls for an effect in colour E6 1A 00: after Bracket(3) each of the two
// addresses, 0xCC then 0xCE, gets 0x8020 set to 0, 0x802F to 1, the LED block at 0x8160 and the
// mode in 0x8021; then 0x802F again on both, Apply on both and Bracket(2).
Calls Tv520Effect(int mode) {
    const auto leds = Leds(0xE6, 0x1A, 0x00);
    return Join({Bracket(3),
                 Reg(0xCC, 0x8020, 0), Reg(0xCC, 0x802F, 1), Block(0xCC, 0x8160, leds),
                 Reg(0xCC, 0x8021, mode),
                 Reg(0xCE, 0x8020, 0), Reg(0xCE, 0x802F, 1), Block(0xCE, 0x8160, leds),
                 Reg(0xCE, 0x8021, mode),
                 Reg(0xCC, 0x802F, 1), Reg(0xCE, 0x802F, 1), Apply(0xCC), Apply(0xCE), Bracket(2)});
}

using Report = std::vector<std::uint8_t>;
// A 32-byte report: 0x10, the register and the value, zero-filled after them.
Report MicWrite(std::uint8_t reg, std::uint8_t value) {
    Report report(32, 0);
    report[0] = 0x10;
    report[1] = reg;
    report[2] = value;
    return report;
}

// ---- the model over the program's connections ----

class BridgeMicApplyGolden : public ::testing::Test {
protected:
    // Both bridge copies must be loaded before the connections are built over them; the plain copy
    // serves the Gen2Mid and the ene copy the TV520.
    void SetUp() override {
        ASSERT_TRUE(fx.plain->Loaded());
        ASSERT_TRUE(fx.ene->Loaded());
        // The microphone library is loaded by the connections on first need;
        // the bridge copies are the fixture's, attached to the models.
        links = std::make_unique<BoundDeviceConnections>(DeviceConnectionParts{
            hid, fx.clock, fx.log, &micLibrary.loader, nullptr, fx.plain.get(), fx.ene.get()});
        model = std::make_unique<LightingModel>(
            LightingModelDeps{tree, *links, store, objects, fx.clock, fx.log, notifier, window});
        ASSERT_TRUE(model->CreateHandshakeEvents());
    }
    // Ends the connections before the model and the links it uses are destroyed.
    void TearDown() override {
        model->EndDeviceConnections(EndReason::WindowClose);
        model.reset();
    }
    // Adding the id to the tree is what lets the next discovery pass find and connect the device.
    void Connect(const std::string& id, DeviceFamily family) {
        tree.Add(id);
        model->DiscoverDevices();
        ASSERT_TRUE(model->Connected(family));
    }
    // The same colour as in the HID golden test, so it goes out as E6 1A 00.
    void Choose(EffectChoice choice) {
        model->OnEffectChoice(choice);
        model->SetColour({229.6, 26.2, 0});
    }
    // Clears the bridge's record first, so the result holds only the calls made by the given model
    // action.
    Calls BridgeCallsOf(void (LightingModel::*action)(), testing::BridgeDoubleHost& bridge) {
        bridge.ClearCalls();
        (model.get()->*action)();
        return bridge.Calls();
    }

    testing::BridgeFixture fx;
    sim::MicrophoneModel mic;
    testing::InProcessMicLibrary micLibrary{mic};
    sim::InProcessHidHost host{&fx.clock};
    HidControl hid{host, fx.log};
    FakeNamedObjects objects{&fx.clock};
    FakeServiceSide service{objects};
    ScriptedDeviceTree tree;
    JournaledRegistry registry;
    SettingsStore store{registry};
    RecordingNotifier notifier;
    RecordingHost window;
    std::unique_ptr<BoundDeviceConnections> links;
    std::unique_ptr<LightingModel> model;  // last: goes first
};

struct Row {
    EffectChoice choice;
    Calls calls;
};

// Each apply starts with one read over the bridge, then writes registers 4 to 6 with the colour
// and 7 with the mode; Static and Music both use mode 1, Rainbow 6.
TEST_F(BridgeMicApplyGolden, Gen2MidGetsColourThenModeAndOffClearsTheMode) {
    Connect(kMidId, DeviceFamily::Gen2Mid);
    const Calls ble{"ReadI2CRegister_DSP(5A, 1800C412, 2)"};
    const auto effect = [&](int mode) {
        return Join({ble, Gen2MidRegister(0x04, 0xE6), Gen2MidRegister(0x05, 0x1A),
                     Gen2MidRegister(0x06, 0x00), Gen2MidRegister(0x07, mode)});
    };
    const Row rows[] = {{EffectChoice::Static, effect(1)},
                        {EffectChoice::Music, effect(1)},
                        {EffectChoice::Rainbow, effect(6)}};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.choice));
        Choose(row.choice);
        EXPECT_THAT(BridgeCallsOf(&LightingModel::OnApply, fx.plainHost),
                    ElementsAreArray(row.calls));
    }
    // Rainbow was the last row, so register 7 still holds 6 before switching off.
    EXPECT_EQ(fx.gen2mid.registers.Register(0x07), 6);
    // Switching off writes only register 7 with 0, after the same opening read.
    EXPECT_THAT(BridgeCallsOf(&LightingModel::OnSwitchButton, fx.plainHost),
                ElementsAreArray(Join({ble, Gen2MidRegister(0x07, 0)})));
    EXPECT_EQ(fx.gen2mid.registers.Register(0x07), 0);
    EXPECT_TRUE(fx.eneHost.Calls().empty()) << "the TV520 copy is not the Gen2Mid's";
}

// On the TV520 Rainbow is mode 5, and Music only sets 0x8020 and 0x802F on both addresses, with no
// colour block, mode or apply.
TEST_F(BridgeMicApplyGolden, Tv520GetsTheBracketedBlockModeApplyAndOff) {
    Connect(kTv520Id, DeviceFamily::TV520);
    const Row rows[] = {
        {EffectChoice::Static, Tv520Effect(1)},
        {EffectChoice::Rainbow, Tv520Effect(5)},
        {EffectChoice::Music, Join({Bracket(3), Reg(0xCC, 0x8020, 1), Reg(0xCC, 0x802F, 1),
                                    Reg(0xCE, 0x8020, 1), Reg(0xCE, 0x802F, 1),
                                    Reg(0xCC, 0x802F, 1), Reg(0xCE, 0x802F, 1)})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.choice));
        Choose(row.choice);
        EXPECT_THAT(BridgeCallsOf(&LightingModel::OnApply, fx.eneHost),
                    ElementsAreArray(row.calls));
    }
    // Music, the last row, left 0x8020 at 1 on the second device.
    EXPECT_EQ(fx.tv520.second.Register(0x8020), 1);
    // Switching off handles one address fully, through its Apply, before the next; no colour block
    // is written.
    EXPECT_THAT(BridgeCallsOf(&LightingModel::OnSwitchButton, fx.eneHost),
                ElementsAreArray(Join({Bracket(3),
                                       Reg(0xCC, 0x8020, 0), Reg(0xCC, 0x802F, 1),
                                       Reg(0xCC, 0x8021, 0), Reg(0xCC, 0x802F, 1), Apply(0xCC),
                                       Reg(0xCE, 0x8020, 0), Reg(0xCE, 0x802F, 1),
                                       Reg(0xCE, 0x8021, 0), Reg(0xCE, 0x802F, 1), Apply(0xCE),
                                       Bracket(2)})));
    EXPECT_EQ(fx.tv520.first.AppliedMode(), 0);
    EXPECT_TRUE(fx.plainHost.Calls().empty()) << "the Gen2Mid copy is not the TV520's";
}

// Each apply writes colour registers 4 to 6 and then the mode into 7; switching off writes only
// register 7, with 4.
TEST_F(BridgeMicApplyGolden, Mk470GetsColourThenModeAndOffWritesModeFour) {
    Connect(kMicId, DeviceFamily::MK470);
    const struct {
        EffectChoice choice;
        std::uint8_t mode;
    } rows[] = {{EffectChoice::Static, 1}, {EffectChoice::Music, 1}, {EffectChoice::Rainbow, 6}};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.choice));
        Choose(row.choice);
        mic.ClearRequests();
        model->OnApply();
        EXPECT_THAT(mic.Requests(), ElementsAreArray({MicWrite(0x04, 0xE6), MicWrite(0x05, 0x1A),
                                                      MicWrite(0x06, 0x00), MicWrite(0x07, row.mode)}));
        EXPECT_EQ(mic.Register(0x07), row.mode);
    }
    mic.ClearRequests();
    model->OnSwitchButton();
    EXPECT_THAT(mic.Requests(), ElementsAreArray({MicWrite(0x07, 0x04)}));
    EXPECT_EQ(mic.Register(0x07), 0x04);
}

// A device that does not take an apply or a switch-off: one notice says so,
// the window's switch stays on, and the next discovery pass lets go of the
// connection and makes it anew, after which the device takes the choice.
TEST_F(BridgeMicApplyGolden, AFailedWriteIsReportedAndTheNextPassConnectsAgain) {
    // fail turns the device's failure on or off, dismissed is the log line a discovery pass writes
    // when it lets go of the connection, and the two notice texts are those of a failed apply and
    // a failed switch-off.
    struct Case {
        const char* name;
        std::string id;
        DeviceFamily family;
        std::function<void(bool)> fail;
        const char* dismissed;  // the log line of the next pass
        const char* applyNotice;
        const char* offNotice;
    } const cases[] = {
        {"Gen2Mid", kMidId, DeviceFamily::Gen2Mid, [&](bool f) { fx.plainHost.unplugged = f; },
         "Dismiss Gen2Mid!!!!!!!!!\n", kNotSentText, kNotOffText},
        {"TV520", kTv520Id, DeviceFamily::TV520, [&](bool f) { fx.eneHost.unplugged = f; },
         "Dismiss TV520!!!!!!!!!\n", kNotSentText, kNotOffText},
        {"MK470", kMicId, DeviceFamily::MK470,
         [&](bool f) { f ? micLibrary.Unplug() : micLibrary.Plug(mic); }, "Dismiss MK470!!!!!!!!!\n",
         kNotSentMicText, kNotOffMicText},
    };
    auto dismissals = [&](const char* line) {
        const auto texts = fx.log.Texts();
        return std::count(texts.begin(), texts.end(), std::string(line));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying the tree and discovering removes the previous case's device, so only this
        // case's device is connected.
        tree.Clear();
        model->DiscoverDevices();  // the previous case's device goes
        Connect(c.id, c.family);
        Choose(EffectChoice::Static);
        // The apply round runs first and the switch-off round second, each against a fresh
        // connection.
        for (const bool switchOff : {false, true}) {
            ASSERT_EQ(model->State().offOnButton, 1);
            notifier.notices.clear();
            c.fail(true);
            // With the failure on, the action must give exactly one notice with the case's text.
            switchOff ? model->OnSwitchButton() : model->OnApply();
            EXPECT_EQ(notifier.notices, std::vector<std::string>{switchOff ? c.offNotice : c.applyNotice});
            EXPECT_EQ(model->State().offOnButton, 1) << "the light was not switched off";

            // The device works again before the next pass; that pass logs the dismissal once and
            // connects anew, and a further pass logs nothing more.
            c.fail(false);
            const auto before = dismissals(c.dismissed);
            model->DiscoverDevices();
            EXPECT_EQ(dismissals(c.dismissed), before + 1);
            ASSERT_TRUE(model->Connected(c.family)) << "connected again";
            model->DiscoverDevices();
            EXPECT_EQ(dismissals(c.dismissed), before + 1) << "a working connection is kept";
        }
        // The notices still hold only the switch-off round's notice, so the apply over the new
        // connection adds no failure notice.
        model->OnApply();
        EXPECT_EQ(notifier.notices.size(), 1u) << "the new connection takes the choice";
    }
}

}  // namespace
}  // namespace ovra::test
