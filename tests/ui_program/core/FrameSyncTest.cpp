// Frame synchronisation: the pass rules, alignment of counters that drift
// apart, and the thread's parking and waking, all on the manual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "platform/fake/FakeNamedObjects.h"
#include "platform/fake/ManualClock.h"
#include "platform/fake/RecordingDebugLog.h"
#include "tests/ui_program/core/FrameSyncDoubles.h"

namespace ovra::test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// All members share one manual clock: the named-object fake, both recording devices and the
// FrameSync under test. Members are declared so that pair exists before sync, which holds a
// reference to it.
class FrameSyncTest : public ::testing::Test {
protected:
    ManualClock clock;
    RecordingDebugLog log;
    FakeNamedObjects objects{&clock};
    // The counters stand still unless a test lets time pass.
    RecordingDevice headset{DeviceFamily::Gen2, clock, 20ms};
    RecordingDevice mic{DeviceFamily::MK470, clock, 20ms};
    DevicePair pair{headset, mic, &clock};
    FrameSync sync{pair, objects, clock, log};
};

// With both reads working under Breathing, ColourCycle or Strobing, a pass logs the higher frame,
// the lower frame and the effect's allowed difference. When the frames are further apart than
// that, it writes the higher frame to both devices. The wrap-around rows show the distance is not
// a plain subtraction. Static, Music and Rainbow neither log nor write. With one read failing,
// both logged values equal the other reading; with both failing, the logged pair is 0 and 999.
TEST_F(FrameSyncTest, PassRules) {
    struct Case {
        LightingEffect effect;
        int headsetFrame, micFrame;  // -1: the read fails
        std::optional<int> written;
        const char* logged;  // the pass's "max min difference" line values; null: no lines
    } const cases[] = {
        {LightingEffect::Breathing, 120, 118, std::nullopt, "120 118 3"},  // within 3
        {LightingEffect::Breathing, 120, 100, 120, "120 100 3"},
        {LightingEffect::Breathing, 100, 120, 120, "120 100 3"},
        {LightingEffect::Breathing, 190, 2, std::nullopt, "190 2 3"},  // straddles the wrap-around
        {LightingEffect::Breathing, 184, 4, 184, "184 4 3"},           // just outside the window
        {LightingEffect::ColourCycle, 10, 12, 12, "12 10 1"},
        {LightingEffect::ColourCycle, 10, 11, std::nullopt, "11 10 1"},
        {LightingEffect::ColourCycle, 253, 1, std::nullopt, "253 1 1"},
        {LightingEffect::Strobing, 47, 2, std::nullopt, "47 2 1"},
        {LightingEffect::Strobing, 46, 2, 46, "46 2 1"},
        {LightingEffect::Static, 10, 200, std::nullopt, nullptr},
        {LightingEffect::Music, 10, 200, std::nullopt, nullptr},
        {LightingEffect::Rainbow, 10, 200, std::nullopt, nullptr},
        // One reading alone cannot be compared: nothing is written.
        {LightingEffect::Breathing, -1, 200, std::nullopt, "200 200 3"},
        {LightingEffect::Breathing, 200, -1, std::nullopt, "200 200 3"},
        {LightingEffect::Breathing, -1, -1, std::nullopt, "0 999 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.headsetFrame) + " " + std::to_string(c.micFrame));
        // A failing read is modelled by storing 0 in place of -1 and marking the frame unreadable.
        headset.SetFrame(static_cast<std::uint8_t>(std::max(c.headsetFrame, 0)));
        mic.SetFrame(static_cast<std::uint8_t>(std::max(c.micFrame, 0)));
        headset.frameReadable = c.headsetFrame >= 0;
        mic.frameReadable = c.micFrame >= 0;
        headset.ClearOps();
        mic.ClearOps();
        log.Clear();
        pair.effect = c.effect;
        sync.RunPass();
        // An expected write appears once on each device as "frame N".
        const Strings expected = c.written ? Strings{"frame " + std::to_string(*c.written)} : Strings{};
        EXPECT_EQ(headset.Ops(), expected);
        EXPECT_EQ(mic.Ops(), expected);
        Strings lines;
        if (c.logged) {
            int max = 0, min = 0, diff = 0;
            ASSERT_EQ(std::sscanf(c.logged, "%d %d %d", &max, &min, &diff), 3);
            lines = {"OVRA UI -- DoSyncLEDFrame: uMaxFrame = " + std::to_string(max) + "\n",
                     "OVRA UI -- DoSyncLEDFrame: uMinFrame = " + std::to_string(min) + "\n",
                     "OVRA UI -- DoSyncLEDFrame: uFrameDiffVar = " + std::to_string(diff) + "\n\n"};
        }
        EXPECT_EQ(log.Texts(), lines);
    }
}

// With a Gen2Mid headset, every listed effect (Static and Music included) copies the microphone's
// frame to both devices and logs nothing.
TEST_F(FrameSyncTest, Gen2MidCopiesTheMicrophoneWhateverTheEffect) {
    pair.gen2Mid = true;
    for (const auto effect : {LightingEffect::Static, LightingEffect::Breathing, LightingEffect::Music}) {
        pair.effect = effect;
        headset.SetFrame(5);
        mic.SetFrame(77);
        headset.ClearOps();
        mic.ClearOps();
        log.Clear();
        sync.RunPass();
        EXPECT_EQ(mic.Ops(), Strings{"frame 77"});
        EXPECT_EQ(headset.Ops(), Strings{"frame 77"});
        EXPECT_TRUE(log.Texts().empty()) << "its counter is not read, so there is nothing to compare";
    }
}

// Periods of 20 ms and 23 ms make the counters drift. The clock moves 137, 168, 199, 230 and 261
// ms in turn. Every pass that writes must leave them at most one frame apart, with distance taken
// around 256: frames 255 and 0 give a skew of 255 and min(255, 1) = 1.
TEST_F(FrameSyncTest, CountersRunningAtDifferentRatesStayWithinAFrameAfterEachAlignment) {
    RecordingDevice fast{DeviceFamily::Gen2, clock, 20ms};
    RecordingDevice slow{DeviceFamily::MK470, clock, 23ms};
    DevicePair drifting{fast, slow};
    drifting.effect = LightingEffect::ColourCycle;
    FrameSync steps{drifting, objects, clock, log};
    int alignments = 0;
    for (int pass = 0; pass < 40; ++pass) {
        const auto before = fast.Ops().size();
        steps.RunPass();
        if (fast.Ops().size() > before) {
            ++alignments;
            const int skew = std::abs(int(fast.FrameNow()) - int(slow.FrameNow()));
            EXPECT_LE(std::min(skew, 256 - skew), 1) << "pass " << pass;
        }
        clock.Advance(std::chrono::milliseconds(137 + 31 * (pass % 5)));  // uneven spacing
    }
    EXPECT_GT(alignments, 10) << "the drift was seen and corrected";
}

// Paused, the thread runs two passes after the first signal and then none for 100 ms. Each later
// signal gives exactly one pass, and unpausing lets passes follow each other.
TEST_F(FrameSyncTest, ThreadParksWhilePausedAndWakesOnTheEvent) {
    sync.SetPaused(true);
    sync.Start();
    auto waitForPasses = [&](std::uint64_t count) {
        for (int i = 0; i < 500 && sync.PassCount() < count; ++i) std::this_thread::sleep_for(10ms);
        return sync.PassCount();
    };
    // Ends the first (2000 ms) wait; from then on it waits without limit.
    for (int i = 0; i < 500 && !sync.Signal(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(log.Contains("\nCreateEvent - m_hWaitSyncEvent!!\n"));
    EXPECT_EQ(waitForPasses(2), 2u);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sync.PassCount(), 2u) << "parked";
    EXPECT_TRUE(sync.Running());

    sync.Signal();
    EXPECT_EQ(waitForPasses(3), 3u) << "one pass per wake-up";

    objects.InstantTimeouts(&clock);  // the 2000 ms waits now pass at once
    sync.SetPaused(false);
    sync.Signal();
    EXPECT_GE(waitForPasses(20), 20u) << "running: passes follow each other";
    // Each after the 2000 ms pause and a 2000 ms wait that nobody ends (only
    // the thread moves the clock now).
    const auto times = pair.HeadsetReadTimes();
    ASSERT_GE(times.size(), 20u);
    // Only the last ten gaps are measured, so passes from before InstantTimeouts do not count.
    for (std::size_t i = times.size() - 10; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], 4000ms) << "pass " << i;

    EXPECT_TRUE(sync.Stop(3000ms));
    EXPECT_FALSE(sync.Running());
}

// Stop must end a thread that is parked in its unbounded wait within 3000 ms, and the thread's
// named event must no longer exist afterwards.
TEST_F(FrameSyncTest, StopEndsAParkedThreadPromptly) {
    sync.SetPaused(true);
    sync.Start();
    for (int i = 0; i < 500 && !sync.Signal(); ++i) std::this_thread::sleep_for(1ms);
    for (int i = 0; i < 500 && sync.PassCount() < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(sync.Stop(3000ms));
    EXPECT_FALSE(sync.Running());
    EXPECT_FALSE(objects.Exists(FrameSync::kEventName)) << "its event went with it";
}

}  // namespace
}  // namespace ovra::test
