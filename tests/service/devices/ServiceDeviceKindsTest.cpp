// The service's music writes over recording device connections: a colour the
// device shows already is sent again only once a second, and whatever may
// have changed what a device shows (a new connection, a release, a failed
// write) makes the next colour go out at once.

#include "service/devices/ServiceDeviceKinds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/ManualClock.h"
#include "platform/fake/RecordingDebugLog.h"
#include "settings/SettingsLayout.h"
#include "tests/support/ui_program/UiDoubles.h"

namespace ovra::service {
namespace {

constexpr std::uint32_t kSync = kSyncGen2 | kSyncMK470;

class ServiceDeviceKindsTest : public ::testing::Test {
protected:
    // One music pass: connect what is missing, then the colour.
    void Pass(const Colour& colour) {
        kinds.ConnectDevices(kSync);
        kinds.SetDevicesColour(kSync, colour);
    }
    // How many colour writes each device got since the last look.
    std::pair<int, int> Written() {
        auto count = [](test::RecordingDevice& device) {
            int n = 0;
            for (const auto& op : device.Ops()) n += op.rfind("colour ", 0) == 0 ? 1 : 0;
            device.ClearOps();
            return n;
        };
        return {count(links.gen2), count(links.mic)};
    }

    ManualClock clock;
    test::FakeDeviceConnections links{clock};
    RecordingDebugLog log;
    ServiceDeviceKinds kinds{links, log};
};

TEST_F(ServiceDeviceKindsTest, AStandingColourIsRewrittenOnceASecondAChangedOneAtOnce) {
    const Colour standing{229.4, 26, 0};
    for (int pass = 0; pass < 25; ++pass) Pass(standing);
    // The first pass and then every tenth: passes 1, 11 and 21.
    EXPECT_EQ(Written(), std::make_pair(3, 3));
    Pass({229.6, 26, 0});  // other bytes (e6 instead of e5)
    EXPECT_EQ(Written(), std::make_pair(1, 1));
    Pass({229.7, 26.2, 0});  // the same bytes again
    EXPECT_EQ(Written(), std::make_pair(0, 0));
}

TEST_F(ServiceDeviceKindsTest, AfterWhatMayHaveChangedTheDeviceTheColourGoesOutAtOnce) {
    const Colour standing{0, 128, 255};
    struct Case {
        const char* what;
        std::function<void()> happen;
        std::pair<int, int> expected;
    };
    const std::vector<Case> cases = {
        // The window may have written both devices after the release.
        {"release", [&] { kinds.ReleaseDevices(); }, {1, 1}},
        // Unplugged: the write fails, the device is let go and connected
        // again on the next pass, which writes it.
        {"failed write",
         [&] {
             links.gen2.acceptWrites = false;
             Pass(standing);  // the rewrite's turn
             links.gen2.acceptWrites = true;
             Written();
         },
         {1, 0}},
        {"session end", [&] { kinds.GiveUpAll(); }, {1, 1}},
    };
    for (const auto& c : cases) {
        // Written, then standing for all but one pass of the rewrite's period.
        kinds.ReleaseDevices();
        for (int pass = 0; pass < ServiceDeviceKinds::kUnchangedRewriteEvery; ++pass) Pass(standing);
        Written();
        c.happen();
        Pass(standing);
        EXPECT_EQ(Written(), c.expected) << c.what;
    }
    EXPECT_TRUE(log.Contains("\nWrite EEPROM Fail!!\n"));
}

TEST_F(ServiceDeviceKindsTest, ADeviceThatCameInAfterTheFirstPassIsPutIntoTheMusicEffectBeforeItsColour) {
    const Colour colour{0, 128, 255};
    // A pass, then one whose write fails (as when the device is unplugged).
    const auto failAWrite = [&] {
        Pass({1, 2, 3});
        links.gen2.acceptWrites = false;
        Pass({4, 5, 6});
        links.gen2.acceptWrites = true;
    };
    struct Case {
        const char* what;
        std::function<void()> before;  // from the window's release on, up to the pass looked at
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // The window set the effect: colours only.
        {"connected at the first pass", [] {}, {"colour 0,128,255"}},
        // Back after an unplug, it may have powered up afresh.
        {"back after a failed write", failAWrite, {"effect 4 0,128,255", "colour 0,128,255"}},
        // Absent at the start, plugged in during the music.
        {"plugged in later",
         [&] {
             links.failOpen = true;
             Pass({1, 2, 3});
             links.failOpen = false;
         },
         {"effect 4 0,128,255", "colour 0,128,255"}},
        // The window has set every device's effect since.
        {"released to the window in between",
         [&] {
             failAWrite();
             kinds.ReleaseDevices();
         },
         {"colour 0,128,255"}},
    };
    for (const auto& c : cases) {
        kinds.GiveUpAll();
        links.Release(DeviceFamily::Gen2);
        c.before();
        links.gen2.ClearOps();
        Pass(colour);
        Pass({0, 0, 255});
        std::vector<std::string> expected = c.expected;
        expected.push_back("colour 0,0,255");  // and from then on colours only
        EXPECT_EQ(links.gen2.Ops(), expected) << c.what;
    }
}

}  // namespace
}  // namespace ovra::service
