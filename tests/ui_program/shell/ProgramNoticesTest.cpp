// What reaches the running window program from outside: a second start's
// restore request and the service's "defaults restored" on the window bus,
// the power and session notices, and a termination request.
#include "ui_program/shell/ProgramNotices.h"

#include "platform/fake/FakeWindowBus.h"
#include "platform/fake/InjectedPowerEvents.h"
#include "settings/HandshakeNames.h"
#include "settings/ServiceSettings.h"
#include "tests/ui_program/window/FakeDesktopWindow.h"
#include "tests/ui_program/window/WindowFixture.h"

namespace ovra::ui::testing {
namespace {

using test::kGen2Id;
using test::kMicId;

// The fixture adds a fake window bus, a fake desktop and injected power events to WindowFixture.
// closes counts how often the window's close handler runs.
class ProgramNoticesTest : public WindowFixture {
protected:
    // The order matters. Start creates the model and window. The window is then attached to the
    // desktop fake and given a close handler that counts and ends device connections. The notices
    // must Register on the bus before the power events are started against them.
    void StartProgram(std::initializer_list<std::string> ids) {
        Start(ids);
        window->Attach(&desktop, nullptr);
        window->SetCloseHandler([this] {
            ++closes;
            model->EndDeviceConnections(EndReason::WindowClose);
        });
        notices = std::make_unique<ProgramNotices>(*model, *window, desktop, bus, log);
        ASSERT_TRUE(notices->Register());
        power.Start(*notices);
    }
    // Teardown runs in reverse. Power events stop before the notices they point at are destroyed,
    // and only then is the base fixture torn down.
    void TearDown() override {
        power.Stop();
        notices.reset();
        WindowFixture::TearDown();
    }
    // The main window is found on the bus by its title. If no window holds that title, the result
    // is NotFound without posting.
    BusResult PostToMainWindow(WindowMessage message) {
        const auto main = bus.FindWindow(kMainWindowTitle);
        return main ? bus.PostMessage(*main, message) : BusResult::NotFound;
    }

    FakeWindowBus bus;
    FakeDesktopWindow desktop;
    InjectedPowerEvents power;
    std::unique_ptr<ProgramNotices> notices;
    int closes = 0;
};

// While the first notices hold the main title, a second instance cannot register and logs why.
// After Unregister, a restore request finds no window, and the restore count stays at 1.
TEST_F(ProgramNoticesTest, ASecondStartShowsTheRunningWindowWhichHoldsItsTitleAlone) {
    StartProgram({kGen2Id});
    EXPECT_TRUE(RestoreRunningWindow(bus, log));
    EXPECT_EQ(desktop.restores, 1);

    ProgramNotices second(*model, *window, desktop, bus, log);
    EXPECT_FALSE(second.Register());
    EXPECT_TRUE(Logged("\nThe main window cannot be found by the service (another window holds the title)!!\n"));

    notices->Unregister();
    EXPECT_FALSE(RestoreRunningWindow(bus, log));
    EXPECT_EQ(desktop.restores, 1);
}

TEST_F(ProgramNoticesTest, TheServicesDefaultsAreShownNotSent) {
    links.gen2.setting = test::ReportedSetting{0, 120, 255, 1};  // static blue
    StartProgram({kGen2Id});
    // The program starts from a static setting. Then the defaults are stored, and the device
    // operations, registry writes and log are cleared, so what follows shows only the effect of
    // the message.
    ASSERT_EQ(model->State().choice, EffectChoice::Static);
    StoreDefaultLighting(store, 1);
    links.gen2.ClearOps();
    registry.writes.clear();
    log.Clear();

    // The message is registered by name on the bus. It must move the model to Breathing, check the
    // Breathing button and place the picker where a fresh ColourPicker places the default colour.
    // It must send nothing to the device and write nothing to the registry.
    EXPECT_EQ(PostToMainWindow({bus.RegisterMessage(kDefaultsRestoredMessage), 0, 0}), BusResult::Ok);
    EXPECT_EQ(model->State().choice, EffectChoice::Breathing);
    EXPECT_TRUE(window->Controls().Button(layout::kBreathing).Checked());
    ColourPicker expected;
    expected.PlaceFromColour(kDefaultLighting.colour);
    EXPECT_DOUBLE_EQ(window->Picker().Hue(), expected.Hue());
    EXPECT_EQ(window->Picker().PickerTopLeft().x, expected.PickerTopLeft().x);
    EXPECT_EQ(window->Picker().PickerTopLeft().y, expected.PickerTopLeft().y);
    EXPECT_TRUE(Logged("\nInitialImageController\n"));
    EXPECT_TRUE(Logged("\nInitialImageControllerPos - ColorValue\n"));
    EXPECT_TRUE(links.gen2.Ops().empty());
    EXPECT_TRUE(registry.writes.empty());

    // Any other message changes nothing.
    EXPECT_EQ(PostToMainWindow({kWmSysCommand, 0xF020, 0}), BusResult::Ok);
    EXPECT_EQ(desktop.restores, 0);
    EXPECT_EQ(closes, 0);
}

// Suspend and resume toggle the model's sleep. Ending the session drops the headsets but leaves
// the window open, and cancelling the end reconnects both families. A close message runs the close
// handler once, and a termination request runs it again, which makes closes 2.
TEST_F(ProgramNoticesTest, PowerSessionAndEndingReachTheModelAndTheWindow) {
    StartProgram({kGen2Id, kMicId});
    power.Suspend();
    EXPECT_TRUE(model->Asleep());
    power.Resume();
    EXPECT_FALSE(model->Asleep());

    EXPECT_TRUE(power.EndSession());
    EXPECT_FALSE(model->AnyHeadsetConnected());
    EXPECT_EQ(closes, 0) << "the window stays until the session takes it";
    power.CancelSessionEnd();
    EXPECT_TRUE(model->Connected(DeviceFamily::Gen2));
    EXPECT_TRUE(model->Connected(DeviceFamily::MK470));

    EXPECT_EQ(PostToMainWindow({kWmClose, 0, 0}), BusResult::Ok);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(model->AnyHeadsetConnected());
    power.Terminate();
    EXPECT_EQ(closes, 2) << "a termination request closes as the close button does";
}

}  // namespace
}  // namespace ovra::ui::testing
