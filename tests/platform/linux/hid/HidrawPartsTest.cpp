// The small pure parts of the hidraw adapter: sysfs id parsing, errno
// mapping, and the runner that bounds blocking calls.

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <memory>
#include <thread>

#include "platform/linux/hid/BoundedCallRunner.h"
#include "platform/linux/hid/HidrawEnumerator.h"
#include "platform/linux/hid/HidrawErrors.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;

TEST(ParseUsbIdAttribute, AcceptsOnlyOneToFourHexDigitsAndTrailingBlanks) {
    struct Case {
        const char* text;
        bool ok;
        std::uint16_t id;
    };
    for (const auto& c : std::vector<Case>{{"0b05\n", true, 0x0B05}, {"01AC", true, 0x01AC}, {"1 \n", true, 0x0001},
                                           {"", false, 0}, {"\n", false, 0}, {"12345\n", false, 0},
                                           {"0x0b", false, 0}, {"0b05x\n", false, 0}, {" 0b05", false, 0}}) {
        std::uint16_t id = 0;
        EXPECT_EQ(ParseUsbIdAttribute(c.text, id), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.text;
        }
    }
    std::uint16_t id = 0;
    EXPECT_FALSE(ParseUsbIdAttribute(nullptr, id));
}

TEST(StatusFromErrno, TellsGoneFromMissingAndDeniedFromBroken) {
    struct Case {
        int error;
        HidrawCall call;
        HidStatus status;
    };
    for (const auto& c : std::vector<Case>{
             {EACCES, HidrawCall::Open, HidStatus::AccessDenied},
             {EPERM, HidrawCall::Open, HidStatus::AccessDenied},
             {ENOENT, HidrawCall::Open, HidStatus::NotFound},
             {ENODEV, HidrawCall::Open, HidStatus::NotFound},
             {ENODEV, HidrawCall::Write, HidStatus::Gone},
             {ESHUTDOWN, HidrawCall::Ioctl, HidStatus::Gone},
             {EIO, HidrawCall::Read, HidStatus::Gone},  // hidraw's answer to a read after removal
             {EIO, HidrawCall::Write, HidStatus::IoError},
             {ETIMEDOUT, HidrawCall::Write, HidStatus::Timeout},
             {EPIPE, HidrawCall::Write, HidStatus::IoError},  // stalled endpoint
             {EINVAL, HidrawCall::Ioctl, HidStatus::InvalidArgument},
         }) {
        EXPECT_EQ(StatusFromErrno(c.error, c.call), c.status) << "errno " << c.error;
    }
}

TEST(BoundedCallRunner, ACallPastItsDeadlineFinishesOnItsOwnAndBlocksNothingUnbounded) {
    BoundedCallRunner runner;
    std::promise<void> release;
    auto released = release.get_future().share();
    auto finished = std::make_shared<std::atomic<bool>>(false);

    // The stuck call: the caller is told TimedOut; the call still owns its state.
    EXPECT_EQ(runner.Run([released, finished] { released.wait(); *finished = true; },
                         std::chrono::steady_clock::now() + 20ms),
              BoundedCallRunner::Outcome::TimedOut);
    // While it is stuck, the next call is not started.
    bool secondRan = false;
    EXPECT_EQ(runner.Run([&] { secondRan = true; }, std::chrono::steady_clock::now() + 20ms),
              BoundedCallRunner::Outcome::Busy);
    EXPECT_FALSE(secondRan);

    release.set_value();
    EXPECT_EQ(runner.Run([&] { secondRan = true; }, std::chrono::steady_clock::now() + 5s),
              BoundedCallRunner::Outcome::Done);
    EXPECT_TRUE(secondRan);
    EXPECT_TRUE(*finished);
}

// One call making several transfers (a whole device operation): the caller's
// bound follows the transfer in progress. Quick transfers and the gaps
// between them may together take far longer than one bound; a stalled
// transfer ends the wait within its own bound, and the call, once given up,
// starts no further transfer.
TEST(BoundedCallRunner, TheBoundFollowsTheTransferInProgress) {
    using SteadyTime = std::chrono::steady_clock;
    BoundedCallRunner runner;
    std::promise<void> release;
    auto released = release.get_future().share();
    struct Seen {
        int begun = 0;
        SteadyTime::time_point stallBegan;  // both written before the stalled transfer begins
        std::atomic<bool> endAccepted{true};
        std::atomic<bool> laterBegun{true};
        std::atomic<bool> returned{false};
    };
    auto seen = std::make_shared<Seen>();
    const auto started = SteadyTime::now();
    const auto outcome = runner.RunSteps(
        [seen, released](BoundedCallRunner::Steps& steps) {
            for (int i = 0; i < 3; ++i) {
                if (!steps.Begin(SteadyTime::now() + 100ms)) return;
                std::this_thread::sleep_for(60ms);
                if (!steps.End()) return;
                ++seen->begun;
            }
            std::this_thread::sleep_for(150ms);  // a wait between transfers has no bound
            ++seen->begun;
            seen->stallBegan = SteadyTime::now();
            if (!steps.Begin(seen->stallBegan + 100ms)) return;
            released.wait();
            seen->endAccepted = steps.End();
            seen->laterBegun = steps.Begin(SteadyTime::now() + 100ms);
            seen->returned = true;
        },
        SteadyTime::now() + 1s);
    const auto returnedAt = SteadyTime::now();
    EXPECT_EQ(outcome, BoundedCallRunner::Outcome::TimedOut);
    EXPECT_EQ(seen->begun, 4);
    EXPECT_GE(returnedAt - started, 3 * 60ms + 150ms + 100ms) << "given up before the stalled transfer's bound";
    EXPECT_GE(returnedAt - seen->stallBegan, 100ms);
    EXPECT_LT(returnedAt - seen->stallBegan, 600ms) << "the bound of the stalled transfer was not kept";

    release.set_value();
    for (int i = 0; i < 500 && !seen->returned; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(seen->returned);
    EXPECT_FALSE(seen->endAccepted) << "the stalled transfer's result must be dropped";
    EXPECT_FALSE(seen->laterBegun) << "a given-up call must send nothing more";
}

// Closing a device after a stuck transfer must not wait for the USB core to
// give up on it (seconds); the abandoned call still ends and lets go of what
// it owns.
TEST(BoundedCallRunner, DestructionLeavesAnAbandonedCallToFinishOnItsOwn) {
    std::promise<void> release;
    auto released = release.get_future().share();
    auto owned = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = owned;
    auto runner = std::make_unique<BoundedCallRunner>();
    EXPECT_EQ(runner->Run([released, owned = std::move(owned)] { released.wait(); },
                          std::chrono::steady_clock::now() + 20ms),
              BoundedCallRunner::Outcome::TimedOut);

    auto destroyed = std::async(std::launch::async, [&] { runner.reset(); });
    const bool returnedWhileStuck = destroyed.wait_for(5s) == std::future_status::ready;
    release.set_value();  // unblocks a destructor that waited, so the test ends either way
    destroyed.get();
    EXPECT_TRUE(returnedWhileStuck);

    for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(watch.expired()) << "the abandoned call never ended";
}

}  // namespace
}  // namespace ovra
