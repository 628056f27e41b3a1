// The exact reports a HID headset receives when the model applies a choice or
// switches off: the program's own device connections, HID connection and command set over
// the in-process host and the headset model.
#include <gtest/gtest.h>

#include "device_access/HidControl.h"
#include "platform/fake/FakeNamedObjects.h"
#include "platform/fake/ManualClock.h"
#include "platform/fake/RecordingDebugLog.h"
#include "platform/fake/ScriptedDeviceTree.h"
#include "sim/hid/Gen2HeadsetModel.h"
#include "sim/hid/InProcessHidHost.h"
#include "tests/support/device_access/HidHeadsetFixture.h"
#include "tests/support/ui_program/ModelFixture.h"
#include "device_access/BoundDeviceConnections.h"

namespace ovra::test {
namespace {

// The headset model goes into the HID host and its id into the device tree before the lighting
// model is built, so DiscoverDevices finds and connects it; clock is declared first because
// objects, host and device take it, and model last so it goes first.
class ApplyGoldenTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.Add(device);
        tree.Add(kGen2Id);
        model = std::make_unique<LightingModel>(
            LightingModelDeps{tree, links, store, objects, clock, log, notifier, window});
        ASSERT_TRUE(model->CreateHandshakeEvents());
        model->DiscoverDevices();
        ASSERT_TRUE(model->Connected(DeviceFamily::Gen2));
        // Clears the discovery traffic so each test sees only the reports its own calls cause.
        device->ClearTraffic();
    }
    // Ends the device connections while the host, device and links they use still exist.
    void TearDown() override { model->EndDeviceConnections(EndReason::WindowClose); }

    ManualClock clock;
    RecordingDebugLog log;
    FakeNamedObjects objects{&clock};
    FakeServiceSide service{objects};
    ScriptedDeviceTree tree;
    sim::InProcessHidHost host{&clock};
    std::shared_ptr<sim::Gen2HeadsetModel> device =
        std::make_shared<sim::Gen2HeadsetModel>(sim::Gen2Config(), clock);
    HidControl hid{host, log};
    BoundDeviceConnections links{DeviceConnectionParts{hid, clock, log}};
    JournaledRegistry registry;
    SettingsStore store{registry};
    RecordingNotifier notifier;
    RecordingHost window;
    std::unique_ptr<LightingModel> model;
};

// The three reports are the same for every effect except the mode byte, which runs from 01 to 06
// in the order of the rows.
TEST_F(ApplyGoldenTest, EachEffectIsPrepareAndTheTwoCommandReports) {
    const std::pair<EffectChoice, const char*> rows[] = {
        {EffectChoice::Static, "01"},   {EffectChoice::Breathing, "02"},
        {EffectChoice::Strobing, "03"}, {EffectChoice::ColourCycle, "04"},
        {EffectChoice::Music, "05"},    {EffectChoice::Rainbow, "06"},
    };
    for (const auto& [choice, mode] : rows) {
        model->OnEffectChoice(choice);
        // 229.6 and 26.2 are sent as E6 and 1A, that is 230 and 26, so the colour is rounded to
        // the nearest value, not cut off.
        model->SetColour({229.6, 26.2, 0});
        // Clears the traffic after the choice so only the reports of OnApply are compared.
        device->ClearTraffic();
        model->OnApply();
        EXPECT_EQ(Hex(device->OutputReports()),
                  Hex(Reports({"01 00 94 02 50 80",
                               std::string("01 00 80 0C 52 04 00 E6 1A 00 ") + mode + " 00 00 00 00 00",
                               "01 00 8C 0A 00 00 00 00 00 00 00 04 9A 80"})))
            << mode;
    }
}

// Switching off sends the same three reports with colour 00 00 00 and mode 01; switching back on
// restores breathing with 255, 128, 1, shown as FF8001.
TEST_F(ApplyGoldenTest, SwitchOffAndBackOn) {
    model->OnEffectChoice(EffectChoice::Breathing);
    model->SetColour({255, 128, 1});
    model->OnApply();
    device->ClearTraffic();
    model->OnSwitchButton();
    EXPECT_EQ(Hex(device->OutputReports()),
              Hex(Reports({"01 00 94 02 50 80", "01 00 80 0C 52 04 00 00 00 00 01 00 00 00 00 00",
                           "01 00 8C 0A 00 00 00 00 00 00 00 04 9A 80"})));
    EXPECT_EQ(sim::Describe(device->Shows()), "off effect=static color=000000 mode=1");
    model->OnSwitchButton();
    EXPECT_EQ(sim::Describe(device->Shows()), "on effect=breathing color=FF8001 mode=2");
}

// Registers 4 to 7 hold red, green, blue and mode; the stored choice of static 1,1,1 is different,
// so the state below can only come from reading the headset.
TEST_F(ApplyGoldenTest, ReadBackOfWhatTheHeadsetShows) {
    device->SetRegister(0x04, 0x12);
    device->SetRegister(0x05, 0x34);
    device->SetRegister(0x06, 0x56);
    device->SetRegister(0x07, 3);
    store.StoreChoice(kHeadsetTarget, {LightingEffect::Static, {1, 1, 1}, 1});
    // A fresh start finds the headset and reads what it shows.
    model.reset();
    // Releases the old Gen2 connection so the new model has to connect afresh and read the
    // headset.
    links.Release(DeviceFamily::Gen2);
    model = std::make_unique<LightingModel>(
        LightingModelDeps{tree, links, store, objects, clock, log, notifier, window});
    model->DiscoverDevices();
    // Mode 3 in the register is shown as effect 2, one below the mode number as in the effect
    // table above.
    EXPECT_EQ(model->State().shownEffect, 2);  // strobing
    EXPECT_EQ(model->State().colour.red, 0x12);
    EXPECT_EQ(model->State().colour.green, 0x34);
    EXPECT_EQ(model->State().colour.blue, 0x56);
}

}  // namespace
}  // namespace ovra::test
