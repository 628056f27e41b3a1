/*
 * Runs DesktopNotifier against a private session bus. With a model notification server, a notice
 * must arrive with the app name, summary and body as given, and it must also go to the debug log.
 * With no server, or with no reachable bus, it must still be logged and return promptly.
 */
#include "platform/linux/notify/DesktopNotifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/fake/RecordingDebugLog.h"
#include "sim/session_bus/NotificationServerModel.h"
#include "sim/session_bus/PrivateBus.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;

TEST(DesktopNotifierTest, ANoticeIsLoggedAndShownOnTheDesktop) {
    std::string error;
    auto bus = sim::PrivateBus::Start(&error);
    ASSERT_NE(bus, nullptr) << error;
    auto server = sim::NotificationServerModel::Start(bus->Address(), &error);
    ASSERT_NE(server, nullptr) << error;
    RecordingDebugLog log;
    DesktopNotifier notifier(log, "lumiserv", bus->Address());

    notifier.Notify("The system has no playback devices. Click OK to default setting.", "ERROR");
    // Notify may return before the server has the notice, so the test waits up to five seconds for
    // the first one.
    ASSERT_TRUE(server->WaitFor(1, 5s));
    const auto shown = server->Notices()[0];
    EXPECT_EQ(shown.app, "lumiserv");
    EXPECT_EQ(shown.summary, "ERROR");
    EXPECT_EQ(shown.body, "The system has no playback devices. Click OK to default setting.");
    // The log line is the summary, a colon and a space, the body and a newline.
    EXPECT_TRUE(log.Contains("ERROR: The system has no playback devices. Click OK to default setting.\n"));
}

TEST(DesktopNotifierTest, WithoutADesktopTheNoticeIsStillLoggedAndNothingWaits) {
    std::string error;
    auto bus = sim::PrivateBus::Start(&error);  // a bus, but nobody shows notifications
    ASSERT_NE(bus, nullptr) << error;
    RecordingDebugLog log;
    const auto start = std::chrono::steady_clock::now();
    {
        DesktopNotifier onEmptyBus(log, "lumiserv", bus->Address());
        onEmptyBus.Notify("first", "ERROR");
        DesktopNotifier noBus(log, "lumiserv", "unix:path=/nonexistent/bus");
        noBus.Notify("second", "ERROR");
    }
    // Both notifiers, from construction to destruction, must finish in under two seconds, so a
    // missing server or bus must not stall them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // Both lines appear, in the order of the calls.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"ERROR: first\n", "ERROR: second\n"}));
}

}  // namespace
}  // namespace ovra
