// The in-process double must behave like the real objects, or tests built on
// it prove nothing.
#include <gtest/gtest.h>

#include <thread>

#include "platform/fake/FakeNamedObjects.h"
#include "platform/fake/ManualClock.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;

// A second CreateEvent on "m" returns the existing object and sets existed. Its own reset mode and
// initial state are ignored, so the event stays the creator's manual-reset, unset one.
TEST(FakeNamedObjects, EventsResetModesExistenceAndLifetime) {
    FakeNamedObjects objects;
    bool existed = true;
    auto manual = objects.CreateEvent("m", true, false, &existed);
    EXPECT_FALSE(existed);
    auto again = objects.CreateEvent("m", false, true, &existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(again->Wait(0ms), WaitResult::Timeout) << "reset mode and state of the creator stand";
    manual->Set();
    EXPECT_EQ(again->Wait(0ms), WaitResult::Signaled);
    EXPECT_EQ(manual->Wait(0ms), WaitResult::Signaled) << "manual reset stays set";

    // A fresh auto-reset event created set satisfies exactly one wait, which clears it.
    auto autoReset = objects.CreateEvent("a", false, true, nullptr);
    EXPECT_EQ(autoReset->Wait(0ms), WaitResult::Signaled);
    EXPECT_EQ(autoReset->Wait(0ms), WaitResult::Timeout) << "auto reset consumed";

    // Events and mutexes share one namespace, so a mutex under an event's name gives null instead
    // of a second object.
    EXPECT_EQ(objects.CreateMutex("m", false, nullptr), nullptr) << "name taken by an event";
    // The name lives only as long as a handle does; once both handles of "m" are dropped, it can
    // neither be found nor opened.
    manual.reset();
    again.reset();
    EXPECT_FALSE(objects.Exists("m"));
    EXPECT_EQ(objects.OpenEvent("m"), nullptr);
}

// With instant timeouts bound to the manual clock, a wait that cannot succeed returns at once and
// moves the clock by its whole timeout, from 0 to 3000 ms. The journal of "e" ends with that
// timeout.
TEST(FakeNamedObjects, InstantTimeoutsAdvanceTheManualClock) {
    ManualClock clock;
    FakeNamedObjects objects(&clock);
    objects.InstantTimeouts(&clock);
    auto event = objects.CreateEvent("e", true, false, nullptr);
    EXPECT_EQ(event->Wait(3000ms), WaitResult::Timeout);
    EXPECT_EQ(clock.Now().time_since_epoch(), 3000ms);
    ASSERT_EQ(objects.JournalOf("e").back().op, FakeNamedObjects::Op::WaitTimeout);
}

// The mutex is created owned by this thread, so another thread's 10 ms lock times out.
TEST(FakeNamedObjects, MutexIsRecursiveThreadOwnedAndReportsAbandonment) {
    FakeNamedObjects objects;
    auto mutex = objects.CreateMutex("x", true, nullptr);
    EXPECT_EQ(mutex->Lock(0ms), WaitResult::Signaled) << "owner may lock again";
    std::thread other([&] { EXPECT_EQ(mutex->Lock(10ms), WaitResult::Timeout); });
    other.join();
    EXPECT_FALSE([&] {
        bool result = true;
        std::thread t([&] { result = mutex->Unlock(); });
        t.join();
        return result;
    }()) << "only the owner unlocks";
    // After AbandonMutex, the next locker gets Abandoned and still holds the mutex, since its
    // Unlock succeeds.
    objects.AbandonMutex("x");
    std::thread heir([&] {
        EXPECT_EQ(mutex->Lock(0ms), WaitResult::Abandoned);
        EXPECT_TRUE(mutex->Unlock());
    });
    heir.join();
}

}  // namespace
}  // namespace ovra
