// The store under a program killed mid-write, two programs at once, and
// several threads: it always opens afterwards, and every value is one that
// was written, never a torn one.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <random>
#include <thread>

#include "platform/fake/RecordingDebugLog.h"
#include "platform/linux/registry/SqliteRegistry.h"
#include "settings/SettingsStore.h"
#include "tests/settings/ChildProcess.h"
#include "tests/support/registry/TempStore.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempStore;

TEST(StoreCrash, KilledWhileWritingLeavesEachValueOldOrNew) {
    TempStore dir;
    // A fresh seed each run varies the kill times; the trace prints it so that a failing run can
    // be repeated with that seed.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    // What the store holds before a round. The colour is written before the
    // effect, so the colour is never behind the effect.
    std::uint32_t colourBefore = 0, effectBefore = 0;
    {
        RecordingDebugLog log;
        SqliteRegistry registry(log, dir.Location());
        SettingsStore store(registry);
        // Starts both values at 0, so round 0 compares against a known pair.
        store.SaveLEDColour(kHeadsetTarget, 0, 0, 0);
        store.SaveLEDServiceBehavior(kHeadsetTarget, 0);
    }
    std::uint32_t completedWrites = 0;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        // The child counts on from the value stored now, so every round writes numbers above any
        // stored earlier, and old and new values can be told apart.
        const std::uint32_t base = colourBefore;
        ChildProcess child([base, &dir](int report) {
            RecordingDebugLog log;
            SqliteRegistry registry(log, dir.Location());
            SettingsStore store(registry);
            // This first report only says the child has opened the store; the parent waits for it
            // before timing the kill.
            testing::WriteAll(report, &base, sizeof base);  // started
            for (std::uint32_t n = base + 1;; ++n) {
                store.SaveLEDColour(kHeadsetTarget, n, n, n);
                store.SaveLEDServiceBehavior(kHeadsetTarget, n);
                // Any line in the child's log means the store failed; exit code 3 is then a normal
                // exit, which the signal check below rejects.
                if (!log.Texts().empty()) return 3;
                // Sent only after both saves returned, so a reported n means the colour and the
                // effect for n are both stored.
                testing::WriteAll(report, &n, sizeof n);  // both writes returned
            }
        });
        ASSERT_TRUE(child.Started());
        std::uint32_t value;
        ASSERT_TRUE(child.Read(&value, sizeof value));
        // Every other round the kill lands after the first pair was written,
        // so that a slow disk still sees kills in the middle of later writes.
        std::uint32_t last = base;
        if (round % 2) {
            // Waits for the report of the first completed pair.
            ASSERT_TRUE(child.Read(&value, sizeof value));
            last = value;
        }
        // A random pause of up to 30 ms lands the kill at a different point of the write loop each
        // round.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        child.Kill();
        const int status = child.Wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own: " << status;
        while (child.Read(&value, sizeof value)) last = value;

        RecordingDebugLog log;  // a fresh process's view: opens and checks the file
        SqliteRegistry registry(log, dir.Location());
        SettingsStore store(registry);
        const Colour colour = store.LoadLEDColour(kHeadsetTarget);
        const std::uint32_t effect = store.LoadLEDServiceBehavior(kHeadsetTarget);
        // Reopening the store after the kill must find nothing to complain about, so this log
        // stays empty.
        EXPECT_TRUE(log.Texts().empty()) << log.Texts().front();
        // One transaction per accessor: never half a colour.
        ASSERT_EQ(colour.red, colour.green);
        ASSERT_EQ(colour.green, colour.blue);
        const auto colourNow = static_cast<std::uint32_t>(colour.red);
        SCOPED_TRACE(::testing::Message() << "before " << colourBefore << "/" << effectBefore
                                          << ", last reported " << last << ", now " << colourNow
                                          << "/" << effect);
        // Example: with base 5 and no pair reported, colour and effect are each 5 or 6. With last
        // 9 reported, each is 9 or 10, because the pair for 10 may have been stored, wholly or
        // only its colour, without being reported.
        if (last == base) {
            // Killed before a pair completed: old values, or the first new ones.
            EXPECT_TRUE(colourNow == colourBefore || colourNow == base + 1);
            EXPECT_TRUE(effect == effectBefore || effect == base + 1);
        } else {
            ++completedWrites;
            EXPECT_TRUE(colourNow == last || colourNow == last + 1);
            EXPECT_TRUE(effect == last || effect == last + 1);
        }
        // The colour of n is saved before its effect, so the effect can lag the colour by one but
        // never lead it.
        EXPECT_GE(colourNow, effect);
        // The next round's child starts from what survived the kill, not from what was reported.
        colourBefore = colourNow;
        effectBefore = effect;
    }
    // Fails if every kill landed before any pair completed, which would leave the else branch
    // untested.
    EXPECT_GT(completedWrites, 0u) << "no write ever completed before a kill";
}

// The two programs, each its own process: a UI-like writer storing two
// alternating choices and a service-like reader.
TEST(StoreCrash, TwoProgramsWritingAndReadingSeeOnlyWholeValues) {
    TempStore dir;
    struct Choice {
        std::uint32_t sync;
        LightingSetting setting;
    };
    const Choice choices[2] = {{1, {LightingEffect::Breathing, {10, 10, 10}, 1}},
                               {3, {LightingEffect::ColourCycle, {200, 200, 200}, 0}}};
    // Builds one writer body per target; target is captured by value and everything else, choices
    // and dir included, by reference.
    const auto writer = [&](SettingsTarget target) {
        return [&, target](int report) {
            RecordingDebugLog log;
            SqliteRegistry registry(log, dir.Location());
            SettingsStore store(registry);
            const auto until = std::chrono::steady_clock::now() + 700ms;
            std::uint32_t writes = 0;
            // Alternates the two choices for 700 ms and counts the saves; both writers save into
            // the same SyncStatus.
            for (int i = 0; std::chrono::steady_clock::now() < until; ++i, ++writes) {
                const Choice& c = choices[i % 2];
                store.SaveSyncStatus(c.sync);
                store.StoreChoice(target, c.setting);
            }
            // The count is this child's single report, sent only after the loop ends.
            testing::WriteAll(report, &writes, sizeof writes);
            // Copies any store failure to stderr, where it can be seen, and turns it into exit
            // code 1.
            for (const auto& line : log.Texts()) std::fprintf(stderr, "writer: %s", line.c_str());
            return log.Texts().empty() ? 0 : 1;
        };
    };
    ChildProcess headsetWriter(writer(kHeadsetTarget));
    ChildProcess micWriter(writer(kMicTarget));
    ASSERT_TRUE(headsetWriter.Started() && micWriter.Started());

    RecordingDebugLog log;
    SqliteRegistry registry(log, dir.Location());
    SettingsStore store(registry);
    int reads = 0;
    // Reads for as long as the writers write, both targets on each pass.
    const auto until = std::chrono::steady_clock::now() + 700ms;
    while (std::chrono::steady_clock::now() < until) {
        for (const SettingsTarget target : {kHeadsetTarget, kMicTarget}) {
            const Colour colour = store.LoadLEDColour(target);
            const std::uint32_t effect = store.LoadLEDServiceBehavior(target);
            const std::uint32_t lightSwitch = store.LoadLEDSwitch(target);
            ASSERT_EQ(colour.red, colour.green);
            ASSERT_EQ(colour.green, colour.blue);
            // Besides the two written colours, the unset 256 is accepted, since a read can come
            // before the first save for that target; 255 is likewise accepted for the effect, the
            // switch and SyncStatus.
            ASSERT_TRUE(colour.red == 10 || colour.red == 200 || colour.red == 256) << colour.red;
            ASSERT_TRUE(effect == 1 || effect == 3 || effect == 255) << effect;
            // The two choices store switches of 1 and 0; 255 is the unset value.
            ASSERT_TRUE(lightSwitch == 1 || lightSwitch == 0 || lightSwitch == 255) << lightSwitch;
        }
        const std::uint32_t sync = store.LoadSyncStatus();
        ASSERT_TRUE(sync == 1 || sync == 3 || sync == 255) << sync;
        ++reads;
    }
    for (ChildProcess* child : {&headsetWriter, &micWriter}) {
        std::uint32_t writes = 0;
        // Blocks until the writer's count arrives after its 700 ms; a count of 0 would mean it
        // never saved.
        EXPECT_TRUE(child->Read(&writes, sizeof writes));
        EXPECT_GT(writes, 0u);
        const int status = child->Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer logged a store failure";
    }
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(log.Texts().empty()) << log.Texts().front();
}

TEST(StoreCrash, ThreadsShareOneRegistry) {
    TempStore dir;
    RecordingDebugLog log;
    SqliteRegistry registry(log, dir.Location());
    constexpr int kThreads = 4;
    constexpr std::uint32_t kWrites = 15;
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread builds its own SettingsStore over the one registry; only the registry is
        // shared.
        threads.emplace_back([&, t] {
            SettingsStore store(registry);
            // Two threads per key: each writes its own colour, all read.
            const SettingsTarget target = t % 2 ? kHeadsetTarget : kMicTarget;
            for (std::uint32_t i = 1; i <= kWrites; ++i) {
                // Thread 1 writes 1001 to 1015, thread 2 writes 2001 to 2015 and so on, so every
                // thread's values are distinct and a mix of two writes shows as unequal channels.
                const double c = t * 1000 + i;
                store.SaveLEDColour(target, c, c, c);
                // Another thread writing the same key may land between this save and this load, so
                // the read need not be this thread's colour, only whole.
                const Colour read = store.LoadLEDColour(target);
                if (read.red != read.green || read.green != read.blue) ++torn;
                // Every thread writes 1 to kWrites into the same key, so the final value is
                // kWrites whichever thread finishes last.
                store.SaveLEDServiceBehavior(kGeneralTarget, i);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(log.Texts().empty()) << log.Texts().front();
    SettingsStore store(registry);
    EXPECT_EQ(store.LoadLEDServiceBehavior(kGeneralTarget), kWrites);
    const double lastMic = store.LoadLEDColour(kMicTarget).red;
    // The microphone is written only by threads 0 and 2, so its last colour is one of their final
    // values, 15 or 2015.
    EXPECT_TRUE(lastMic == 0 * 1000 + kWrites || lastMic == 2 * 1000 + kWrites) << lastMic;
}

}  // namespace
}  // namespace ovra
