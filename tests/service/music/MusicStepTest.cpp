// The music step over the scripted loopback and a manual clock: start,
// restarts (default change at once, lost streams with back-off), the
// no-playback-device fallback and the colour that reaches the writer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "platform/fake/ManualClock.h"
#include "platform/fake/RecordingDebugLog.h"
#include "platform/fake/ScriptedAudioLoopback.h"
#include "service/music/MusicStep.h"
#include "tests/support/music/MusicTestSupport.h"

namespace ovra::music {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::RecordingNotifier;

ScriptedPacket BassPacket() {
    // 100 Hz at 48 kHz in 480 frames: bin 1, the low band.
    ScriptedPacket p;
    p.frames = 480;
    for (int k = 0; k < 480; ++k) {
        const float v = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * k / 480));
        p.samples.push_back(v);
        p.samples.push_back(v);
    }
    return p;
}

class MusicStepTest : public ::testing::Test {
protected:
    bool Step() {
        return loop.Step([this](const Colour& c) { written.push_back(c); });
    }
    void StepUntilStreaming() {
        Step();
        ASSERT_TRUE(analyzer.Capture().WaitUntilStreaming(10s));
    }

    ScriptedAudioLoopback loopback;
    RecordingNotifier notifier;
    RecordingDebugLog console;
    ManualClock clock;
    std::atomic<bool> noPlaybackDevice{false};
    MusicAnalyzer analyzer{loopback, notifier, console};
    MusicLoop loop{analyzer, clock, noPlaybackDevice};
    std::vector<Colour> written;
};

TEST_F(MusicStepTest, NoPlaybackDeviceGivesTheFallbackColourAtOnce) {
    loopback.Edit([](LoopbackScript& s) { s.findDevice = LoopbackStatus::NoDefaultDevice; });
    EXPECT_TRUE(Step());
    EXPECT_TRUE(noPlaybackDevice.load());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], (Colour{229, 26, 0}));
    EXPECT_EQ(notifier.Notices().size(), 1u);  // posted, not awaited: the step went on
    EXPECT_EQ(analyzer.Running().load(), 1);
    EXPECT_FALSE(analyzer.Capture().ThreadStarted());
}

TEST_F(MusicStepTest, AnUnreachableSoundServerIsRetriedWithBackOffNotNoPlaybackDevice) {
    // The sound server restarts: it cannot be reached for a while.
    loopback.Edit([](LoopbackScript& s) { s.connect = LoopbackStatus::ServerUnavailable; });
    std::vector<Clock::TimePoint> attempts;
    for (int step = 0; step < 40; ++step) {
        const int before = loopback.Now().sessionsOpened;
        const int failedBefore = static_cast<int>(console.Texts().size());
        EXPECT_FALSE(Step()) << "step " << step << ": no-playback-device fallback";
        if (static_cast<int>(console.Texts().size()) > failedBefore || loopback.Now().sessionsOpened > before)
            attempts.push_back(clock.Now());
        clock.Advance(kMusicStepPeriod);
    }
    EXPECT_FALSE(noPlaybackDevice.load());
    EXPECT_TRUE(notifier.Notices().empty());
    EXPECT_EQ(written.size(), 40u);
    EXPECT_NE(written.back(), kNoPlaybackDeviceColour);
    // Each failure is seen one step later, then waited out with the back-off
    // (200, 400, 800, 1600 ms).
    std::vector<Clock::Duration> gaps;
    for (std::size_t i = 1; i < attempts.size(); ++i) gaps.push_back(attempts[i] - attempts[i - 1]);
    EXPECT_EQ(gaps, (std::vector<Clock::Duration>{300ms, 500ms, 900ms, 1700ms}));

    // The server is back: the next due restart streams again.
    loopback.Edit([](LoopbackScript& s) { s.connect = LoopbackStatus::Ok; });
    for (int step = 0; step < 40 && !analyzer.Capture().ThreadStarted(); ++step) {
        Step();
        clock.Advance(kMusicStepPeriod);
    }
    EXPECT_TRUE(analyzer.Capture().WaitUntilStreaming(10s));
    EXPECT_FALSE(noPlaybackDevice.load());
}

TEST_F(MusicStepTest, AServerBackWithoutItsDevicesYetIsGivenAFewStartsBeforeTheFallback) {
    auto countOf = [&](const std::string& part) {
        int count = 0;
        for (const auto& text : console.Texts()) count += text.find(part) != std::string::npos ? 1 : 0;
        return count;
    };
    auto missingAnswers = [&] { return countOf("GetDefaultAudioEndpoint failed"); };
    // Steps (a step per pass) until `done` or the server was asked `starts`
    // more times for its device.
    auto stepUntil = [&](const std::function<bool()>& done, int starts) {
        const int until = missingAnswers() + starts;
        for (int step = 0; step < 200 && !done() && missingAnswers() < until && !noPlaybackDevice.load(); ++step) {
            Step();
            clock.Advance(kMusicStepPeriod);
        }
    };
    StepUntilStreaming();
    clock.Advance(10s);
    // The server goes away and comes back, still without its playback device
    // for as many starts as it is given: then the device is there.
    loopback.Edit([](LoopbackScript& s) { s.connect = LoopbackStatus::ServerUnavailable; });
    loopback.Break();
    ASSERT_TRUE(Eventually([&] { return analyzer.Capture().DeviceLost(); }));
    stepUntil([&] { return countOf("CoCreateInstance") >= 2; }, 1000);
    loopback.Edit([](LoopbackScript& s) {
        s.connect = LoopbackStatus::Ok;
        s.findDevice = LoopbackStatus::NoDefaultDevice;
    });
    stepUntil([] { return false; }, AudioCapture::kServerSettleStarts);
    EXPECT_FALSE(noPlaybackDevice.load());
    // The device is there, and the new server's stream is a fresh one (the
    // broken one went with the old server): left broken, the new capture
    // would end at once and the wait below would only race it.
    loopback.Edit([](LoopbackScript& s) { s.findDevice = LoopbackStatus::Ok; });
    loopback.Repair();
    stepUntil([&] { return analyzer.Capture().ThreadStarted(); }, 1000);
    EXPECT_TRUE(analyzer.Capture().WaitUntilStreaming(10s));
    EXPECT_FALSE(noPlaybackDevice.load());
    EXPECT_TRUE(notifier.Notices().empty());

    // Gone again, and back without a device for one start more: that is a
    // missing playback device.
    clock.Advance(10s);
    loopback.Edit([](LoopbackScript& s) { s.connect = LoopbackStatus::ServerUnavailable; });
    loopback.Break();
    ASSERT_TRUE(Eventually([&] { return analyzer.Capture().DeviceLost(); }));
    stepUntil([&] { return countOf("CoCreateInstance") >= 4; }, 1000);
    loopback.Edit([](LoopbackScript& s) {
        s.connect = LoopbackStatus::Ok;
        s.findDevice = LoopbackStatus::NoDefaultDevice;
    });
    stepUntil([] { return false; }, AudioCapture::kServerSettleStarts + 1);
    EXPECT_TRUE(noPlaybackDevice.load());
    EXPECT_EQ(written.back(), kNoPlaybackDeviceColour);
    EXPECT_EQ(notifier.Notices().size(), 1u);
}

TEST_F(MusicStepTest, LevelsOfTheLatestPacketDriveTheColour) {
    StepUntilStreaming();
    EXPECT_FALSE(noPlaybackDevice.load());
    EXPECT_EQ(written.back(), (Colour{0, 0, 0}));  // silence so far
    loopback.Push(BassPacket());
    ASSERT_TRUE(Eventually([&] { return analyzer.Capture().FrameCount() == 480; }));
    EXPECT_NEAR(analyzer.Levels().blue.load(), 60.0f, 0.1f);
    EXPECT_FALSE(Step());
    // Loud bass: x = 1, W = 0.5, hue stays red.
    EXPECT_NEAR(written.back().red, 127.5, 1e-6);
    EXPECT_NEAR(written.back().green, 0, 1e-6);
    EXPECT_NEAR(written.back().blue, 0, 1e-6);
    EXPECT_EQ(loopback.Now().sessionsOpened, 1);  // one start, kept running
}

TEST_F(MusicStepTest, DefaultChangeRestartsOnTheNextStep) {
    StepUntilStreaming();
    loopback.ChangeDefaultDevice("headphones");
    Step();
    EXPECT_EQ(loopback.Now().sessionsOpened, 2);
    EXPECT_EQ(analyzer.Capture().DeviceName(), "headphones");
    EXPECT_FALSE(analyzer.Capture().DefaultChanged());
    EXPECT_EQ(loopback.Now().liveSessions, 1);
}

TEST_F(MusicStepTest, LostStreamsRestartWithGrowingBackOff) {
    StepUntilStreaming();
    clock.Advance(10s);  // a capture that ran for a while
    loopback.Break();
    ASSERT_TRUE(Eventually([&] { return analyzer.Capture().DeviceLost(); }));
    Step();  // first loss after a healthy run: restart at once
    EXPECT_EQ(loopback.Now().sessionsOpened, 2);

    // From now on each capture dies right after its start.
    std::vector<Clock::Duration> gaps;
    auto lastRestart = clock.Now();
    for (int restarts = 0; restarts < 6;) {
        ASSERT_TRUE(Eventually([&] { return analyzer.Capture().DeviceLost(); }));
        const int before = loopback.Now().sessionsOpened;
        Step();
        if (loopback.Now().sessionsOpened > before) {
            // The new capture dies at once; the next step at this same time
            // sees the loss and starts the wait.
            gaps.push_back(clock.Now() - lastRestart);
            lastRestart = clock.Now();
            ++restarts;
        } else {
            clock.Advance(kMusicStepPeriod);
        }
    }
    const std::vector<Clock::Duration> expected{200ms, 400ms, 800ms, 1600ms, 3200ms, 5000ms};
    EXPECT_EQ(gaps, expected);
    EXPECT_EQ(loopback.Now().liveSessions, 1);
    // The last step's capture dies on its own thread, which then lets its stream go.
    EXPECT_TRUE(Eventually([&] { return loopback.Now().liveStreams == 0; }));
    EXPECT_FALSE(noPlaybackDevice.load());
}

TEST_F(MusicStepTest, ShutdownStopsTheCaptureOnce) {
    StepUntilStreaming();
    analyzer.Shutdown();
    analyzer.Shutdown();
    EXPECT_EQ(analyzer.Running().load(), 0);
    EXPECT_EQ(loopback.Now().liveSessions, 0);
    EXPECT_EQ(loopback.Now().liveStreams, 0);
    EXPECT_TRUE(console.Contains("Received stop event after " + std::to_string(analyzer.Capture().Passes() - 1) +
                                 " passes and 0 frames\n"));
}

}  // namespace
}  // namespace ovra::music
