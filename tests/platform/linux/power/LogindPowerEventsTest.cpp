#include "platform/linux/power/LogindPowerEvents.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/session_bus/PrivateBus.h"
#include "tests/platform/linux/GlibLoopThread.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kManagerXml =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
    "<signal name='PrepareForSleep'><arg type='b'/></signal>"
    "<signal name='PrepareForShutdown'><arg type='b'/></signal>"
    "</interface></node>";

GDBusConnection* Connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// Plays logind's manager on a private bus: hands out inhibitor locks (a pipe
// whose far end it watches, as logind watches its fifo) and emits the signals.
class FakeLogind {
public:
    struct Inhibitor {
        std::string what, mode;
        Clock::time_point released{};  // when the holder closed it
    };

    explicit FakeLogind(const std::string& address) {
        loop_.Run([&] {
            connection_ = Connect(address);
            ASSERT_NE(connection_, nullptr);
            GVariant* owned = g_dbus_connection_call_sync(
                connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                nullptr);
            ASSERT_NE(owned, nullptr);
            g_variant_unref(owned);
            info_ = g_dbus_node_info_new_for_xml(kManagerXml, nullptr);
            static const GDBusInterfaceVTable vtable = {&FakeLogind::OnCall, nullptr, nullptr, {}};
            g_dbus_connection_register_object(connection_, "/org/freedesktop/login1", info_->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
        });
    }
    ~FakeLogind() {
        for (auto& watcher : watchers_) watcher.join();
        loop_.Run([&] {
            g_object_unref(connection_);
            g_dbus_node_info_unref(info_);
        });
    }

    void Emit(const char* signal, bool value) {
        loop_.Run([&] {
            g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/login1",
                                          "org.freedesktop.login1.Manager", signal, g_variant_new("(b)", value),
                                          nullptr);
            g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
        });
    }

    std::vector<Inhibitor> Inhibitors() {
        std::lock_guard lock(mutex_);
        return inhibitors_;
    }
    bool WaitReleased(std::size_t index, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return inhibitors_.size() > index && inhibitors_[index].released != Clock::time_point{};
        });
    }

private:
    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeLogind*>(data);
        const gchar *what, *who, *why, *mode;
        g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
        int ends[2];
        if (pipe(ends) != 0) return;
        std::size_t index;
        {
            std::lock_guard lock(self->mutex_);
            index = self->inhibitors_.size();
            self->inhibitors_.push_back({what, mode, {}});
        }
        self->watchers_.emplace_back([self, index, readEnd = ends[0]] {
            pollfd entry{readEnd, POLLIN, 0};
            while (poll(&entry, 1, -1) < 0) {
            }
            close(readEnd);
            std::lock_guard lock(self->mutex_);
            self->inhibitors_[index].released = Clock::now();
            self->changed_.notify_all();
        });
        GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes our copy of the write end
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
        g_object_unref(fds);
    }

    LoopThread loop_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Inhibitor> inhibitors_;
    std::vector<std::thread> watchers_;
};

class RecordingHandler final : public PowerEventHandler {
public:
    void OnSuspend() override {
        Add("suspend");
        std::this_thread::sleep_for(300ms);  // the park
        std::lock_guard lock(mutex_);
        suspendDone_ = Clock::now();
    }
    void OnResume() override { Add("resume"); }
    bool OnSessionEnd() override {
        Add("session end");
        return true;
    }

    bool WaitFor(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    }
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    Clock::time_point SuspendDone() {
        std::lock_guard lock(mutex_);
        return suspendDone_;
    }
    std::thread::id Thread() {
        std::lock_guard lock(mutex_);
        return thread_;
    }

private:
    void Add(const char* event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        thread_ = std::this_thread::get_id();
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::thread::id thread_;
    Clock::time_point suspendDone_{};
};

class LogindPowerEventsTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        bus_ = sim::PrivateBus::Start(&error);
        ASSERT_NE(bus_, nullptr) << error;
    }
    std::unique_ptr<sim::PrivateBus> bus_;
};

TEST_F(LogindPowerEventsTest, TheParkFinishesBeforeTheDelayLockIsReleasedAndResumeTakesANewOne) {
    FakeLogind logind(bus_->Address());
    RecordingHandler handler;
    LoopThread owner;
    LogindPowerEvents events(bus_->Address());
    bool started = false;
    owner.Run([&] { started = events.Start(handler); });
    ASSERT_TRUE(started);
    ASSERT_EQ(logind.Inhibitors().size(), 1u);
    EXPECT_EQ(logind.Inhibitors()[0].mode, "delay");
    EXPECT_NE(logind.Inhibitors()[0].what.find("sleep"), std::string::npos);

    logind.Emit("PrepareForSleep", true);
    ASSERT_TRUE(logind.WaitReleased(0, 5s));
    const auto released = logind.Inhibitors()[0].released;
    EXPECT_GE(released, handler.SuspendDone());
    EXPECT_NE(handler.SuspendDone(), Clock::time_point{});
    EXPECT_EQ(handler.Thread(), owner.Id());

    logind.Emit("PrepareForSleep", false);
    ASSERT_TRUE(handler.WaitFor(2, 5s));
    EXPECT_EQ(handler.Events(), (std::vector<std::string>{"suspend", "resume"}));
    ASSERT_EQ(logind.Inhibitors().size(), 2u);  // held again for the next sleep

    logind.Emit("PrepareForShutdown", true);
    ASSERT_TRUE(handler.WaitFor(3, 5s));
    EXPECT_EQ(handler.Events().back(), "session end");
    owner.Run([&] { events.Stop(); });
    EXPECT_TRUE(logind.WaitReleased(1, 5s));
}

TEST_F(LogindPowerEventsTest, OnlyLogindItselfCanAnnounceASleep) {
    FakeLogind logind(bus_->Address());
    RecordingHandler handler;
    LoopThread owner;
    LogindPowerEvents events(bus_->Address());
    owner.Run([&] { events.Start(handler); });

    GDBusConnection* stranger = Connect(bus_->Address());
    ASSERT_NE(stranger, nullptr);
    g_dbus_connection_emit_signal(stranger, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", TRUE), nullptr);
    g_dbus_connection_flush_sync(stranger, nullptr, nullptr);
    g_object_unref(stranger);
    EXPECT_FALSE(handler.WaitFor(1, 500ms));
    owner.Run([&] { events.Stop(); });
}

TEST_F(LogindPowerEventsTest, WithoutLogindATerminationSignalStillEndsTheSession) {
    RecordingHandler handler;
    LoopThread owner;
    LogindPowerEvents events(bus_->Address());  // nobody plays logind on this bus
    bool started = true;
    owner.Run([&] { started = events.Start(handler); });
    EXPECT_FALSE(started);
    EXPECT_FALSE(events.HoldsInhibitor());

    kill(getpid(), SIGTERM);
    ASSERT_TRUE(handler.WaitFor(1, 5s));
    EXPECT_EQ(handler.Events(), (std::vector<std::string>{"session end"}));
    EXPECT_EQ(handler.Thread(), owner.Id());
    owner.Run([&] { events.Stop(); });
}

}  // namespace
}  // namespace ovra
