// The sound connection's loop against a real sound server whose sink renders
// in small pieces (a 10 ms recorder keeps it at low latency): how often the
// loop thread wakes while a stream runs and while none does, that no sound is
// lost meanwhile, and that control calls, server time-outs and stops never
// wait for the pace.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "bench/support/ProcessCpu.h"
#include "platform/linux/audio/PulseLoopback.h"
#include "sim/audio/PulseTestbed.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;
using sim::PulseTestbed;
using Clock = std::chrono::steady_clock;

double LoopWakes() {
    return bench::ProcessWakes(getpid(), kSoundLoopThreadName);
}

// What a stream handed out: whole packets, and how many carried a gap.
struct Drained {
    std::uint64_t frames = 0;
    int discontinuities = 0;
};

class PulseLoopPacingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        bed = PulseTestbed::Start(&error);
        ASSERT_TRUE(bed) << error;
        ASSERT_GE(bed->LoadNullSink("pace_sink"), 0);
        responsive = bed->KeepResponsive("pace_sink");
        ASSERT_TRUE(bed->SetDefaultSink("pace_sink"));
    }
    void TearDown() override {
        PulseTestbed::StopChild(responsive);
        bed.reset();
    }

    // A running stream on the default sink's monitor.
    void Open(PulseLoopback& loopback) {
        ASSERT_EQ(loopback.Connect(&session), LoopbackStatus::Ok);
        ASSERT_EQ(session->FindDefaultDevice(), LoopbackStatus::Ok);
        ASSERT_EQ(session->Activate([] {}, &stream), LoopbackStatus::Ok);
        ASSERT_EQ(stream->Initialize(), LoopbackStatus::Ok);
        ASSERT_EQ(stream->Start(), LoopbackStatus::Ok);
    }
    // Takes every packet that waits, for `span`, as a capture thread would.
    Drained Drain(std::chrono::milliseconds span) {
        Drained d;
        for (const auto end = Clock::now() + span; Clock::now() < end;) {
            std::this_thread::sleep_for(10ms);
            for (std::uint32_t frames = 0;;) {
                EXPECT_EQ(stream->GetNextPacketSize(&frames), LoopbackStatus::Ok);
                if (frames == 0) break;
                LoopbackPacket packet;
                EXPECT_EQ(stream->GetBuffer(&packet), LoopbackStatus::Ok);
                d.frames += packet.frames;
                d.discontinuities += (packet.flags & kLoopbackFlagDiscontinuity) != 0;
                stream->ReleaseBuffer(packet.frames);
            }
        }
        return d;
    }

    std::unique_ptr<PulseTestbed> bed;
    pid_t responsive = -1;
    std::unique_ptr<LoopbackSession> session;
    std::unique_ptr<LoopbackStream> stream;
};

TEST_F(PulseLoopPacingTest, ARunningStreamWakesTheLoopAFewTimesPerPassAndLosesNothing) {
    struct Row {
        std::chrono::milliseconds pace;
        double wakesPerSecond = 0;
    };
    Row rows[] = {{0ms}, {25ms}};  // without pacing, then as the service runs it
    for (Row& row : rows) {
        PulseLoopback loopback(5s, 10ms, 50ms, row.pace);
        Open(loopback);
        Drain(300ms);  // the first data has arrived
        const double wakes0 = LoopWakes();
        const auto t0 = Clock::now();
        const Drained d = Drain(2000ms);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        row.wakesPerSecond = (LoopWakes() - wakes0) / seconds;
        // The monitor delivers in real time: what was handed out is the
        // time that passed, give or take what waited at either end.
        EXPECT_NEAR(static_cast<double>(d.frames) / 48000, seconds, 0.15) << row.pace.count() << " ms pace";
        EXPECT_EQ(d.discontinuities, 0) << row.pace.count() << " ms pace";
        stream.reset();
        session.reset();
    }
    const double unpaced = rows[0].wakesPerSecond, paced = rows[1].wakesPerSecond;
    // PulseAudio sends the monitor in the pieces the sink renders, far
    // smaller than asked for while a client wants a low latency: unpaced,
    // the loop wakes for each of them. Paced, about once per pace.
    if (bed->Server() == sim::SoundServer::PulseAudio) {
        EXPECT_GT(unpaced, 80);
    }
    EXPECT_LE(paced, 1000.0 / 25 + 5) << "unpaced: " << unpaced;
    // PipeWire sends pieces of the size asked for, longer than a pace:
    // pacing must not add a wake to each of them (give or take the noise of
    // a busy machine).
    EXPECT_LE(paced, unpaced * 1.25 + 2) << "unpaced: " << unpaced;
}

TEST_F(PulseLoopPacingTest, WithoutARunningStreamTheLoopSleeps) {
    PulseLoopback loopback;
    Open(loopback);
    Drain(300ms);
    ASSERT_EQ(stream->Stop(), LoopbackStatus::Ok);
    // Connected, watching the default sink, a stream open but stopped: no
    // timer, no data, nothing to wake for.
    ASSERT_EQ(session->WatchDefaultDevice([] {}), LoopbackStatus::Ok);
    std::this_thread::sleep_for(200ms);  // the last answers have been taken
    const double wakes0 = LoopWakes();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(LoopWakes() - wakes0, 0);
}

TEST_F(PulseLoopPacingTest, ControlCallsTimeOutsAndStopsNeverWaitForThePace) {
    // A pace far longer than any answer takes.
    PulseLoopback loopback(400ms, 10ms, 2000ms, 2000ms);
    Open(loopback);
    Drain(300ms);
    const auto timed = [](const auto& call) {
        const auto t0 = Clock::now();
        call();
        return Clock::now() - t0;
    };
    EXPECT_LT(timed([&] { EXPECT_EQ(session->FindDefaultDevice(), LoopbackStatus::Ok); }), 500ms);
    EXPECT_EQ(session->DeviceName(), "pace_sink");

    // A server that stops answering: the time-out is the server time-out,
    // not the pace.
    ASSERT_EQ(kill(bed->DaemonPid(), SIGSTOP), 0);
    const auto waited = timed([&] { EXPECT_EQ(session->FindDefaultDevice(), LoopbackStatus::TimedOut); });
    kill(bed->DaemonPid(), SIGCONT);
    EXPECT_GE(waited, 400ms);
    EXPECT_LT(waited, 1000ms);

    EXPECT_LT(timed([&] { EXPECT_EQ(stream->Stop(), LoopbackStatus::Ok); }), 500ms);
    EXPECT_LT(timed([&] {
                  stream.reset();
                  session.reset();
              }),
              500ms);
}

}  // namespace
}  // namespace ovra
