// The capture over the scripted loopback: format coercion, conversion to 16
// bits, flags, holes, odd formats, failures and restarts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "platform/fake/RecordingDebugLog.h"
#include "platform/fake/ScriptedAudioLoopback.h"
#include "service/music/AudioCapture.h"
#include "service/music/FormatCoercion.h"
#include "service/music/MusicAnalyzer.h"
#include "tests/support/music/MusicTestSupport.h"

namespace ovra::music {
namespace {

using testing::Eventually;
using testing::PacketLog;
using testing::RecordingNotifier;

// Builds a mix format that differs from the scripted float format only in its tag and sub-format,
// so each coercion row changes just what it tests.
MixFormat Format(std::uint16_t tag, SampleSubFormat sub, std::uint16_t channels, std::uint32_t rate) {
    MixFormat f = LoopbackScript::FloatMixFormat(channels, rate);
    f.formatTag = tag;
    f.subFormat = sub;
    return f;
}

// Each row gives an input format and what coercion must make of it. The accepted sizes follow 16
// bits per sample: 2 channels give a block of 4 bytes and 4 × 48000 = 192000 bytes a second, 6
// channels give 12 and 12 × 44100 = 529200, and mono at 8000 gives 2 and 16000. Only float input
// is accepted, either by its plain tag or as the extensible tag with a float sub-format; PCM,
// other sub-formats and unknown tags are refused.
TEST(FormatCoercion, Table) {
    struct Row {
        MixFormat in;
        bool accepted;
        std::uint16_t blockAlign;
        std::uint32_t avgBytesPerSec;
        const char* line;
    };
    const Row rows[] = {
        {Format(kWaveFormatIeeeFloat, SampleSubFormat::None, 2, 48000), true, 4, 192000, nullptr},
        {Format(kWaveFormatExtensible, SampleSubFormat::IeeeFloat, 2, 48000), true, 4, 192000, nullptr},
        {Format(kWaveFormatExtensible, SampleSubFormat::IeeeFloat, 6, 44100), true, 12, 529200, nullptr},
        {Format(kWaveFormatExtensible, SampleSubFormat::IeeeFloat, 1, 8000), true, 2, 16000, nullptr},
        {Format(kWaveFormatExtensible, SampleSubFormat::Pcm, 2, 48000), false, 0, 0,
         "Don't know how to coerce mix format to int-16\n"},
        {Format(kWaveFormatExtensible, SampleSubFormat::Other, 2, 48000), false, 0, 0,
         "Don't know how to coerce mix format to int-16\n"},
        {Format(kWaveFormatPcm, SampleSubFormat::None, 2, 48000), false, 0, 0,
         "Don't know how to coerce WAVEFORMATEX with wFormatTag = 0x00000001 to int-16\n"},
        {Format(0x0092, SampleSubFormat::None, 2, 48000), false, 0, 0,
         "Don't know how to coerce WAVEFORMATEX with wFormatTag = 0x00000092 to int-16\n"},
    };
    // Every row gets its own log and a copy of its format, because coercion rewrites the format in
    // place and each row checks that the log holds only its own line.
    for (const Row& r : rows) {
        RecordingDebugLog console;
        MixFormat f = r.in;
        const CaptureResult result = CoerceToInt16(f, console);
        // An accepted format keeps its channels and rate. The plain float tag is replaced by the
        // PCM tag, while the extensible tag stays and its sub-format and valid bits change
        // instead, and nothing is logged.
        if (r.accepted) {
            EXPECT_EQ(result, kResultOk);
            EXPECT_EQ(f.bitsPerSample, 16);
            EXPECT_EQ(f.blockAlign, r.blockAlign);
            EXPECT_EQ(f.avgBytesPerSec, r.avgBytesPerSec);
            EXPECT_EQ(f.channels, r.in.channels);
            EXPECT_EQ(f.samplesPerSec, r.in.samplesPerSec);
            if (r.in.formatTag == kWaveFormatIeeeFloat) {
                EXPECT_EQ(f.formatTag, kWaveFormatPcm);
            }
            if (r.in.formatTag == kWaveFormatExtensible) {
                EXPECT_EQ(f.subFormat, SampleSubFormat::Pcm);
                EXPECT_EQ(f.validBitsPerSample, 16);
            }
            EXPECT_TRUE(console.Texts().empty());
        } else {
            // A refused format gives the unexpected result and exactly one line naming why.
            EXPECT_EQ(result, kResultUnexpected);
            EXPECT_EQ(console.Texts(), std::vector<std::string>{r.line});
            EXPECT_EQ(f.formatTag, r.in.formatTag);  // unchanged
        }
    }
}

// The fixture routes every captured packet into the packet log. Its destructor stops the capture,
// so a test that returns early on a failed assertion does not leave the capture thread running.
class CaptureTest : public ::testing::Test {
protected:
    CaptureTest() { capture.SetPacketCallback(log.Callback()); }
    ~CaptureTest() override { capture.StopCapture(); }

    // Waits until the stream is running, so the packets the test pushes next reach a live capture.
    void StartStreaming() {
        capture.StartCapture();
        ASSERT_TRUE(capture.ThreadStarted());
        ASSERT_TRUE(capture.WaitUntilStreaming(std::chrono::seconds(10)));
    }
    bool HasLine(const std::string& line) const { return console.Contains(line); }

    // The capture is declared last, so it is built after the loopback, notifier and log it is
    // given and destroyed before them.
    ScriptedAudioLoopback loopback;
    RecordingNotifier notifier;
    RecordingDebugLog console;
    PacketLog log;
    AudioCapture capture{loopback, notifier, console};
};

TEST_F(CaptureTest, ConvertsFloatPacketsTo16BitsWithFlagsUnchanged) {
    StartStreaming();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    loopback.Push({{0.5f, -0.25f, 1.0f, -1.0f, 2.0f, -3.0f, nan, 0.0f}, false, 4, kLoopbackFlagDiscontinuity});
    loopback.Push({{0.1f, 0.2f}, false, 1, 0});
    ASSERT_TRUE(log.WaitForCount(2));
    const auto packets = log.Packets();
    EXPECT_EQ(packets[0].samples, (std::vector<std::int16_t>{16384, -8192, 32767, -32768, 32767, -32768, 0, 0}));
    EXPECT_EQ(packets[0].frames, 4u);
    EXPECT_EQ(packets[0].channels, 2);
    EXPECT_EQ(packets[0].sampleRate, 48000u);
    EXPECT_EQ(packets[0].flags, kLoopbackFlagDiscontinuity);
    EXPECT_EQ(packets[1].samples, (std::vector<std::int16_t>{3277, 6554}));
    EXPECT_TRUE(Eventually([&] { return capture.FrameCount() == 5; }));
    // The format reported is the coerced one: 2 channels × 2 bytes = 4 per frame, and 4 × 48000 =
    // 192000 a second.
    const MixFormat f = capture.StreamFormat();
    EXPECT_EQ(f.bitsPerSample, 16);
    EXPECT_EQ(f.blockAlign, 4);
    EXPECT_EQ(f.avgBytesPerSec, 192000u);
}

// A hole of 3 stereo frames comes out as 6 zero samples marked silent, and the flagged packet's
// 0.9 values give way to 4 zeros.
TEST_F(CaptureTest, SilentPacketsAndHolesAreZeros) {
    StartStreaming();
    ScriptedPacket hole;
    hole.hole = true;
    hole.frames = 3;
    loopback.Push(hole);
    // Flagged silent: its buffer content is not to be read.
    loopback.Push({{0.9f, 0.9f, 0.9f, 0.9f}, false, 2, kLoopbackFlagSilent});
    ASSERT_TRUE(log.WaitForCount(2));
    const auto packets = log.Packets();
    EXPECT_EQ(packets[0].samples, std::vector<std::int16_t>(6, 0));
    EXPECT_EQ(packets[0].flags, kLoopbackFlagSilent);
    EXPECT_EQ(packets[1].samples, std::vector<std::int16_t>(4, 0));
    EXPECT_EQ(packets[1].flags, kLoopbackFlagSilent);
}

// A packet that announces 480 frames but holds none ends the capture as lost. Its line counts the
// 1 frame delivered before it, and only that first packet reaches the log.
TEST_F(CaptureTest, ZeroFramePacketEndsTheCaptureAsLost) {
    StartStreaming();
    loopback.Push({{0.5f, 0.5f}, false, 1, 0});
    ASSERT_TRUE(log.WaitForCount(1));
    ScriptedPacket empty;
    empty.frames = 0;
    empty.announcedFrames = 480;
    loopback.Push(empty);
    ASSERT_TRUE(Eventually([&] { return capture.DeviceLost(); }));
    EXPECT_TRUE(Eventually([&] {
        return testing::HasLineMatching(
            console, "IAudioCaptureClient::GetBuffer said to read 0 frames on pass %u after 1 frames\n");
    }));
    capture.StopCapture();
    EXPECT_TRUE(HasLine("Thread HRESULT is 0x8000ffff\n"));
    EXPECT_EQ(log.Packets().size(), 1u);
}

// An exception from the packet callback is caught on the capture thread, logged with its message
// and turned into a lost device with the unexpected result. The stream is still released. The line
// says 0 frames because the failing packet was never counted.
TEST_F(CaptureTest, ThrowingCallbackEndsTheCaptureWithALineNotACrash) {
    capture.SetPacketCallback([](const CapturedPacket&) { throw std::runtime_error("analysis exploded"); });
    StartStreaming();
    loopback.Push({{0.5f, 0.5f}, false, 1, 0});
    ASSERT_TRUE(Eventually([&] { return capture.DeviceLost(); }));
    EXPECT_TRUE(Eventually([&] {
        return testing::HasLineMatching(console,
                                        "PacketCallback failed on pass %u after 0 frames: analysis exploded\n");
    }));
    capture.StopCapture();
    EXPECT_EQ(capture.Result(), kResultUnexpected);
    EXPECT_EQ(loopback.Now().liveStreams, 0);
}

// A failing stream read marks the device lost but not missing, and its code becomes the thread's
// result.
TEST_F(CaptureTest, BrokenStreamSetsDeviceLost) {
    StartStreaming();
    loopback.Push({{0.5f, 0.5f}, false, 1, 0});
    ASSERT_TRUE(log.WaitForCount(1));
    loopback.Break();
    ASSERT_TRUE(Eventually([&] { return capture.DeviceLost(); }));
    EXPECT_TRUE(Eventually([&] {
        return testing::HasLineMatching(
            console, "IAudioCaptureClient::GetNextPacketSize failed on pass %u after 1 frames: hr = 0x88890004\n");
    }));
    capture.StopCapture();
    EXPECT_TRUE(HasLine("Thread HRESULT is 0x88890004\n"));
    EXPECT_FALSE(capture.NoDevice());
}

// Stopping before the stream has settled still ends with the ok result and a stop line after 0
// passes. No thread result line is logged and the device is not marked lost.
TEST_F(CaptureTest, StopRightAfterStartEndsCleanly) {
    capture.StartCapture();
    capture.StopCapture();
    EXPECT_EQ(capture.Result(), kResultOk);
    EXPECT_TRUE(HasLine("Received stop event after 0 passes and 0 frames\n"));
    EXPECT_FALSE(capture.DeviceLost());
    for (const auto& line : console.Texts()) EXPECT_EQ(line.find("Thread HRESULT"), std::string::npos) << line;
}

// Each row fails one start step through a pointer to a script member. Only a missing default
// device counts as no device and shows the notice. Every other failure is marked lost and nothing
// is notified. No thread starts, no session or watcher is kept, and the later stop logs nothing
// more.
TEST_F(CaptureTest, OnlyAServerWithoutPlaybackDeviceIsNoDeviceOtherStartFailuresAreLost) {
    struct Row {
        LoopbackStatus LoopbackScript::*step;
        LoopbackStatus status;
        const char* line;
        bool noDevice;  // else: lost, restarted by the music step's back-off
    };
    const Row rows[] = {
        {&LoopbackScript::findDevice, LoopbackStatus::NoDefaultDevice,
         "IMMDeviceEnumerator::GetDefaultAudioEndpoint failed: hr = 0x80070490\n", true},
        // A server being restarted, gone, or too slow to answer says nothing
        // about its playback devices.
        {&LoopbackScript::connect, LoopbackStatus::ServerUnavailable,
         "CoCreateInstance(IMMDeviceEnumerator) failed: hr = 0x88890010\n", false},
        {&LoopbackScript::connect, LoopbackStatus::TimedOut,
         "CoCreateInstance(IMMDeviceEnumerator) failed: hr = 0x800705b4\n", false},
        {&LoopbackScript::watch, LoopbackStatus::WatchFailed,
         "IMMDeviceEnumerator::RegisterEndpointNotificationCallback failed: hr = 0x80004005\n", false},
        {&LoopbackScript::findDevice, LoopbackStatus::ServerUnavailable,
         "IMMDeviceEnumerator::GetDefaultAudioEndpoint failed: hr = 0x88890010\n", false},
        {&LoopbackScript::findDevice, LoopbackStatus::TimedOut,
         "IMMDeviceEnumerator::GetDefaultAudioEndpoint failed: hr = 0x800705b4\n", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        ScriptedAudioLoopback lb;
        lb.Edit([&](LoopbackScript& s) { s.*(r.step) = r.status; });
        RecordingNotifier notices;
        RecordingDebugLog lines;
        AudioCapture c(lb, notices, lines);
        c.StartCapture();
        EXPECT_EQ(c.NoDevice(), r.noDevice);
        EXPECT_EQ(c.DeviceLost(), !r.noDevice);
        EXPECT_FALSE(c.ThreadStarted());
        EXPECT_EQ(lines.Texts(), std::vector<std::string>{r.line});
        EXPECT_EQ(notices.Notices(),
                  r.noDevice ? std::vector<std::string>{"ERROR: The system has no playback devices. Click OK to "
                                                        "default setting."}
                             : std::vector<std::string>{});
        EXPECT_EQ(lb.Now().liveSessions, 0);  // nothing kept from the failed start
        EXPECT_EQ(lb.Now().watchers, 0);
        c.StopCapture();  // nothing to stop
        EXPECT_EQ(lines.Texts().size(), 1u);
    }
}

// These steps fail once the capture thread has begun. Streaming never starts, the device ends
// lost, and both the step's line and the thread result line are logged. No notice is shown, and
// the stream and session are released.
TEST_F(CaptureTest, StreamSetUpFailuresEndAsLostWithTheirLines) {
    struct Row {
        LoopbackStatus LoopbackScript::*step;
        const char* line;
    };
    const Row rows[] = {
        {&LoopbackScript::activate, "IMMDevice::Activate(IAudioClient) failed: hr = 0x80004005"},
        {&LoopbackScript::devicePeriod, "IAudioClient::GetDevicePeriod failed: hr = 0x80004005\n"},
        {&LoopbackScript::mixFormat, "IAudioClient::GetMixFormat failed: hr = 0x80004005\n"},
        {&LoopbackScript::initialize, "IAudioClient::Initialize failed: hr = 0x80004005\n"},
        {&LoopbackScript::start, "IAudioClient::Start failed: hr = 0x80004005\n"},
    };
    for (const Row& r : rows) {
        ScriptedAudioLoopback lb;
        lb.Edit([&](LoopbackScript& s) { s.*(r.step) = LoopbackStatus::Failed; });
        RecordingNotifier notices;
        RecordingDebugLog lines;
        AudioCapture c(lb, notices, lines);
        c.StartCapture();
        EXPECT_FALSE(c.WaitUntilStreaming(std::chrono::seconds(10)));
        EXPECT_TRUE(Eventually([&] { return c.DeviceLost(); })) << r.line;
        c.StopCapture();
        EXPECT_TRUE(lines.Contains(r.line)) << r.line;
        EXPECT_TRUE(lines.Contains("Thread HRESULT is 0x80004005\n"));
        EXPECT_TRUE(notices.Notices().empty());
        EXPECT_EQ(lb.Now().liveStreams, 0);
        EXPECT_EQ(lb.Now().liveSessions, 0);
    }
}

// Coercion refuses the plain PCM mix format before any stream is started, and that refusal also
// ends as lost.
TEST_F(CaptureTest, RefusedMixFormatRunsNoCapture) {
    loopback.Edit([](LoopbackScript& s) { s.format = Format(kWaveFormatPcm, SampleSubFormat::None, 2, 48000); });
    capture.StartCapture();
    EXPECT_FALSE(capture.WaitUntilStreaming(std::chrono::seconds(10)));
    EXPECT_TRUE(HasLine("Don't know how to coerce WAVEFORMATEX with wFormatTag = 0x00000001 to int-16\n"));
    EXPECT_EQ(loopback.Now().streamsStarted, 0);
    EXPECT_TRUE(capture.DeviceLost());
}

// A default change while streaming only raises the flag, and the capture stays on its device. A
// restart clears the flag and opens the new default.
TEST_F(CaptureTest, DefaultChangeRaisesTheFlagAndARestartFollowsTheNewDevice) {
    StartStreaming();
    EXPECT_EQ(capture.DeviceName(), "scripted_sink");
    loopback.ChangeDefaultDevice("second_sink");
    EXPECT_TRUE(capture.DefaultChanged());
    capture.StopCapture();
    StartStreaming();
    EXPECT_FALSE(capture.DefaultChanged());
    EXPECT_EQ(capture.DeviceName(), "second_sink");
}

// The default changes after the device was found but before streaming. The flag is still raised,
// so this change is not missed, and the next start uses the new device.
TEST_F(CaptureTest, DefaultChangeDuringTheStartIsNotLost) {
    loopback.Edit([](LoopbackScript& s) { s.defaultAfterFind = "headphones"; });
    StartStreaming();
    EXPECT_EQ(capture.DeviceName(), "scripted_sink");
    EXPECT_TRUE(capture.DefaultChanged());  // the music step restarts on "headphones"
    capture.StopCapture();
    StartStreaming();
    EXPECT_EQ(capture.DeviceName(), "headphones");
    EXPECT_FALSE(capture.DefaultChanged());
}

// The packet log keeps its packets across runs, so run i waits for i + 1. Odd runs break the
// stream before the stop, and the loopback is repaired before the next start. After every stop, no
// session, stream or watcher may remain, and 20 starts must have opened exactly 20 sessions.
TEST_F(CaptureTest, RestartsLeaveNothingBehind) {
    for (int i = 0; i < 20; ++i) {
        StartStreaming();
        loopback.Push({{0.5f, 0.5f}, false, 1, 0});
        ASSERT_TRUE(log.WaitForCount(static_cast<std::size_t>(i) + 1));
        if (i % 2) loopback.Break();  // every other run ends on its own
        capture.StopCapture();
        loopback.Repair();
        const auto n = loopback.Now();
        ASSERT_EQ(n.liveSessions, 0);
        ASSERT_EQ(n.liveStreams, 0);
        ASSERT_EQ(n.watchers, 0);
    }
    EXPECT_EQ(loopback.Now().sessionsOpened, 20);
}

// A 1 kHz tone in 10 ms packets through capture and analysis, for the odd
// formats: 100 Hz bins at every rate, so the tone is bin 10; at 8 kHz the
// middle band ends at bin 8 and the tone falls into the high band.
TEST(CaptureFormats, ToneLandsInTheRightBandForOddFormats) {
    struct Row {
        std::uint16_t channels;
        std::uint32_t rate;
        int band;
    };
    // Band 1 is the middle (green) band and band 2 the high (red) band. Only the 8 kHz rows expect
    // the tone in band 2.
    for (const Row r : {Row{1, 48000, 1}, Row{6, 48000, 1}, Row{2, 8000, 2}, Row{2, 192000, 1}, Row{1, 8000, 2}}) {
        ScriptedAudioLoopback lb;
        lb.Edit([&](LoopbackScript& s) { s.format = LoopbackScript::FloatMixFormat(r.channels, r.rate); });
        RecordingNotifier notices;
        RecordingDebugLog lines;
        MusicAnalyzer analyzer(lb, notices, lines);
        analyzer.Capture().StartCapture();
        ASSERT_TRUE(analyzer.Capture().WaitUntilStreaming(std::chrono::seconds(10)));
        // One packet of rate / 100 frames is 10 ms, for example 480 at 48 kHz. Rate / frames then
        // gives 100 Hz bins at every rate, so 1 kHz is bin 10.
        const std::uint32_t frames = r.rate / 100;
        ScriptedPacket p;
        p.frames = frames;
        for (std::uint32_t k = 0; k < frames; ++k)
            for (std::uint16_t c = 0; c < r.channels; ++c)
                p.samples.push_back(c < 2 ? 0.5f *
                                                static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * k / r.rate))
                                          : 0.9f);  // channels past the first two are not heard
        lb.Push(p);
        // Waits until the single packet's frames are all counted before the levels are read.
        ASSERT_TRUE(Eventually([&] { return analyzer.Capture().FrameCount() == frames; }));
        const float levels[3] = {analyzer.Levels().blue.load(), analyzer.Levels().green.load(),
                                 analyzer.Levels().red.load()};
        // The expected level is frames / 4 × 0.5, so 480 frames give 60 and 80 frames at 8 kHz
        // give 10. The tone's band must be within 1% of it and the other bands below 1% of it.
        const float expected = static_cast<float>(frames) / 4 * 0.5f;
        for (int b = 0; b < 3; ++b) {
            if (b == r.band)
                EXPECT_NEAR(levels[b], expected, expected * 0.01) << r.channels << "ch " << r.rate;
            else
                EXPECT_LT(levels[b], expected * 0.01) << r.channels << "ch " << r.rate << " band " << b;
        }
        analyzer.Capture().StopCapture();
    }
}

}  // namespace
}  // namespace ovra::music
