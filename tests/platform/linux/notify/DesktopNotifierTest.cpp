#include "platform/linux/notify/DesktopNotifier.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fake/RecordingDebugLog.h"
#include "sim/session_bus/PrivateBus.h"
#include "tests/platform/linux/GlibLoopThread.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;

constexpr const char* kServerXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "</interface></node>";

// The desktop's notification server, recording what it is asked to show.
class FakeNotificationServer {
public:
    struct Shown {
        std::string app, summary, body;
    };

    explicit FakeNotificationServer(const std::string& address) {
        loop_.Run([&] {
            connection_ = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            ASSERT_NE(connection_, nullptr);
            GVariant* owned = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
                nullptr, nullptr);
            ASSERT_NE(owned, nullptr);
            g_variant_unref(owned);
            info_ = g_dbus_node_info_new_for_xml(kServerXml, nullptr);
            static const GDBusInterfaceVTable vtable = {&FakeNotificationServer::OnCall, nullptr, nullptr, {}};
            g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", info_->interfaces[0],
                                              &vtable, this, nullptr, nullptr);
        });
    }
    ~FakeNotificationServer() {
        loop_.Run([&] {
            g_object_unref(connection_);
            g_dbus_node_info_unref(info_);
        });
    }
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return shown_.size() >= count; });
    }
    std::vector<Shown> Notices() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeNotificationServer*>(data);
        const gchar *app, *icon, *summary, *body;
        guint32 replaces;
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                      nullptr);
        {
            std::lock_guard lock(self->mutex_);
            self->shown_.push_back({app, summary, body});
        }
        self->changed_.notify_all();
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    }

    LoopThread loop_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Shown> shown_;
};

TEST(DesktopNotifierTest, ANoticeIsLoggedAndShownOnTheDesktop) {
    std::string error;
    auto bus = sim::PrivateBus::Start(&error);
    ASSERT_NE(bus, nullptr) << error;
    FakeNotificationServer server(bus->Address());
    RecordingDebugLog log;
    DesktopNotifier notifier(log, "lumiserv", bus->Address());

    notifier.Notify("The system has no playback devices. Click OK to default setting.", "ERROR");
    ASSERT_TRUE(server.WaitFor(1, 5s));
    const auto shown = server.Notices()[0];
    EXPECT_EQ(shown.app, "lumiserv");
    EXPECT_EQ(shown.summary, "ERROR");
    EXPECT_EQ(shown.body, "The system has no playback devices. Click OK to default setting.");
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
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"ERROR: first\n", "ERROR: second\n"}));
}

}  // namespace
}  // namespace ovra
