/*
 * Tests LogindPowerEvents, which turns logind's sleep and shutdown signals into PowerEventHandler
 * calls, against a model logind on a private bus. Start runs on a GLib loop thread and takes a
 * delay inhibitor. A suspend must reach the handler on that thread, and the lock may be released
 * only after OnSuspend returns; a resume and a cancelled shutdown each take a fresh lock. Signals
 * from any other sender are ignored. With no logind, Start fails, yet SIGTERM still reaches the
 * handler.
 */
#include "platform/linux/power/LogindPowerEvents.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/session_bus/LogindModel.h"
#include "sim/session_bus/PrivateBus.h"
#include "tests/platform/linux/GlibLoopThread.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Opens a separate authenticated connection that registers with the bus, so it gets a unique name
// of its own; it returns null on failure.
GDBusConnection* Connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// Records each callback with its calling thread so tests can check order and thread. All state
// sits behind mutex_, because the callbacks run on the loop thread while the test thread reads.
class RecordingHandler final : public PowerEventHandler {
public:
    void OnSuspend() override {
        Add("suspend");
        std::this_thread::sleep_for(300ms);  // the park
        std::lock_guard lock(mutex_);
        // Stamped after the sleep, so a release time at or after this stamp proves the lock
        // outlived the whole handler.
        suspendDone_ = Clock::now();
    }
    void OnResume() override { Add("resume"); }
    // The test expects the inhibitor to be released after this returns true.
    bool OnSessionEnd() override {
        Add("session end");
        return true;
    }
    void OnSessionEndCancelled() override { Add("end cancelled"); }
    void OnTerminationSignal() override {
        if (ownTermination) Add("terminate");
        else PowerEventHandler::OnTerminationSignal();
    }
    bool ownTermination = false;  // else a signal counts as a session end

    // Blocks until at least count events are recorded or limit passes. It returns false on
    // timeout, which the tests use to show that nothing arrived.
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
    // Also records the thread, then wakes every waiting WaitFor so it rechecks its count.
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
    // Each test gets its own private bus; tests that need logind add the model through PlayLogind.
    void SetUp() override {
        std::string error;
        bus_ = sim::PrivateBus::Start(&error);
        ASSERT_NE(bus_, nullptr) << error;
    }
    // Uses EXPECT so the calling test decides whether to stop; a null result is returned as is.
    std::unique_ptr<sim::LogindModel> PlayLogind() {
        std::string error;
        auto logind = sim::LogindModel::Start(bus_->Address(), &error);
        EXPECT_NE(logind, nullptr) << error;
        return logind;
    }
    std::unique_ptr<sim::PrivateBus> bus_;
};

TEST_F(LogindPowerEventsTest, TheParkFinishesBeforeTheDelayLockIsReleasedAndResumeTakesANewOne) {
    auto logind = PlayLogind();
    ASSERT_NE(logind, nullptr);
    RecordingHandler handler;
    LoopThread owner;
    LogindPowerEvents events(bus_->Address());
    bool started = false;
    // Start runs on the loop thread so signal callbacks are delivered there. started is read right
    // after Run, so Run must have finished the lambda by then.
    owner.Run([&] { started = events.Start(handler); });
    ASSERT_TRUE(started);
    ASSERT_EQ(logind->Inhibitors().size(), 1u);
    EXPECT_EQ(logind->Inhibitors()[0].mode, "delay");
    EXPECT_NE(logind->Inhibitors()[0].what.find("sleep"), std::string::npos);

    // The model's sleep goes ahead only once the lock is let go, and its release time is then
    // compared with the moment the handler finished.
    EXPECT_TRUE(logind->Suspend(5s));
    const auto released = logind->Inhibitors()[0].released;
    EXPECT_GE(released, handler.SuspendDone());
    EXPECT_NE(handler.SuspendDone(), Clock::time_point{});
    EXPECT_EQ(handler.Thread(), owner.Id());

    logind->Resume();
    ASSERT_TRUE(handler.WaitFor(2, 5s));
    EXPECT_EQ(handler.Events(), (std::vector<std::string>{"suspend", "resume"}));
    ASSERT_EQ(logind->Inhibitors().size(), 2u);  // held again for the next sleep

    // A shutdown is reported as a session end; after the handler returns true, the lock held since
    // the resume must be released.
    logind->Shutdown();
    ASSERT_TRUE(handler.WaitFor(3, 5s));
    EXPECT_EQ(handler.Events().back(), "session end");
    EXPECT_TRUE(logind->WaitReleased(1, 5s)) << "the end goes on once the release is done";

    // Called off: the program goes on and holds a lock for the next end.
    logind->Emit("PrepareForShutdown", false);
    ASSERT_TRUE(handler.WaitFor(4, 5s));
    EXPECT_EQ(handler.Events().back(), "end cancelled");
    EXPECT_EQ(logind->Inhibitors().size(), 3u);
    // A second "called off" with no end announced means nothing.
    logind->Emit("PrepareForShutdown", false);
    // Nothing new may arrive within 300 ms, so the count must stay at four.
    EXPECT_FALSE(handler.WaitFor(5, 300ms));
    // Stop runs on the loop thread as Start did, and it lets go of the lock taken after the
    // cancel.
    owner.Run([&] { events.Stop(); });
    EXPECT_TRUE(logind->WaitReleased(2, 5s));
}

TEST_F(LogindPowerEventsTest, OnlyLogindItselfCanAnnounceASleep) {
    auto logind = PlayLogind();
    RecordingHandler handler;
    LoopThread owner;
    LogindPowerEvents events(bus_->Address());
    owner.Run([&] { events.Start(handler); });

    // A second client with its own unique name, not logind's, sends the same signal logind would.
    GDBusConnection* stranger = Connect(bus_->Address());
    ASSERT_NE(stranger, nullptr);
    // Broadcast, and then addressed to every connection on the bus (ours among
    // them): the bus stamps the stranger's name on both.
    g_dbus_connection_emit_signal(stranger, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", g_variant_new("(b)", TRUE), nullptr);
    GVariant* names = g_dbus_connection_call_sync(stranger, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListNames", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(names, nullptr);
    GVariantIter* iter = nullptr;
    g_variant_get(names, "(as)", &iter);
    int addressed = 0;
    for (const gchar* name = nullptr; g_variant_iter_next(iter, "&s", &name);) {
        // Only unique connection names start with ':'. Well-known names are skipped, so each
        // connection is addressed only once.
        if (name[0] != ':') continue;
        g_dbus_connection_emit_signal(stranger, name, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      "PrepareForSleep", g_variant_new("(b)", TRUE), nullptr);
        ++addressed;
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    EXPECT_GE(addressed, 3);  // logind's model, the stranger and us
    // Flushing before the unref makes sure both kinds of signal have left the stranger before the
    // handler is watched.
    g_dbus_connection_flush_sync(stranger, nullptr, nullptr);
    g_object_unref(stranger);
    // Half a second passes with no callback, so no signal from that sender reached the handler.
    EXPECT_FALSE(handler.WaitFor(1, 500ms));
    owner.Run([&] { events.Stop(); });
}

TEST_F(LogindPowerEventsTest, WithoutLogindATerminationSignalStillEndsTheSession) {
    RecordingHandler handler;
    LoopThread owner;
    LogindPowerEvents events(bus_->Address());  // nobody plays logind on this bus
    bool started = true;
    owner.Run([&] { started = events.Start(handler); });
    // Start reports failure and takes no inhibitor, yet the loop still watches termination
    // signals.
    EXPECT_FALSE(started);
    EXPECT_FALSE(events.HoldsInhibitor());

    // Sends SIGTERM to this process; the handler must be called on the loop thread, not in signal
    // context.
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(handler.WaitFor(1, 5s));
    EXPECT_EQ(handler.Events(), (std::vector<std::string>{"session end"}));
    EXPECT_EQ(handler.Thread(), owner.Id());

    // A program that ends on its own terms is told it is the signal.
    handler.ownTermination = true;
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(handler.WaitFor(2, 5s));
    EXPECT_EQ(handler.Events().back(), "terminate");
    owner.Run([&] { events.Stop(); });
}

}  // namespace
}  // namespace ovra
