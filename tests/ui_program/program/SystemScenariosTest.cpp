// The whole system as a person meets it: the window program (which starts the
// lighting service next to it) inside devsim on a virtual headset and
// microphone with a private sound server, on a virtual screen, clicked at the
// places of the window's layout. Each scenario prints a short timeline of
// what the devices showed and what happened to them.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/ui_program/program/SystemRun.h"
#include "tests/ui_program/program/VirtualScreen.h"

namespace ovra::test {
namespace {

using namespace std::chrono_literals;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class SystemScenariosTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        screen_ = new VirtualScreen;
        if (!screen_->Start()) {
            delete screen_;
            screen_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        if (screen_) screen_->Stop();
        delete screen_;
        screen_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(screen_, nullptr) << "the virtual screen (Xvfb) did not start";
        char pattern[] = "/tmp/ovra-scenario-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (HasFailure()) std::cout << "--- the programs' log ---\n" << ReadFile(dir_ + "/program.log");
        std::filesystem::remove_all(dir_);
    }

    // Starts the system on a Gen2 headset and the microphone and waits for
    // the window.
    std::unique_ptr<SystemRun> Start(const std::string& events, const std::string& afterwards = "") {
        auto run = std::make_unique<SystemRun>(dir_, "--headset gen2 --mic", events, afterwards);
        if (!window_.Find()) ADD_FAILURE() << "the window did not appear";
        // Both devices connected, the first frame drawn.
        std::this_thread::sleep_for(1s);
        return run;
    }

    // A choice by mouse: the effect's radio button, the sync box ticked (it
    // is not on a first run), Apply: the choice goes to both devices.
    void ApplyWithSync(int effect) {
        window_.Click(effect);
        window_.Click(ui::layout::kSync);
        window_.Click(ui::layout::kApply);
    }

    static VirtualScreen* screen_;
    std::string dir_;
    Window window_;
};

VirtualScreen* SystemScenariosTest::screen_ = nullptr;

// What the device showed last, as "effect color".
std::string Last(const Timeline& timeline, const std::string& device) {
    const auto last = timeline.LastBefore(device, 1L << 40);
    if (!last) return "nothing";
    char colour[8];
    std::snprintf(colour, sizeof colour, "%06X", last->colour);
    return last->effect + " " + colour;
}

// The distance of two animation frames on the counter's circle.
int FrameDistance(int a, int b) {
    const int d = std::abs(a - b) % 256;
    return std::min(d, 256 - d);
}

TEST_F(SystemScenariosTest, FirstRunBreathingRedWithSyncShowsOnBothDevicesInStep) {
    auto run = Start("");
    window_.PickRed();
    ApplyWithSync(ui::layout::kBreathing);
    const bool both = run->WaitFor(
        [](const Timeline& t) { return Last(t, "headset") == "breathing FF0000" && Last(t, "mic") == "breathing FF0000"; },
        8s);
    // The frame-sync pass that follows the apply sets both counters; the
    // devices' animations were apart until then.
    const bool set = run->WaitFor([](const Timeline& t) { return t.frames.size() >= 2; }, 6s);
    std::this_thread::sleep_for(300ms);  // the pass ends
    run->End();
    const auto timeline = run->Now();
    EXPECT_TRUE(both) << "headset: " << Last(timeline, "headset") << ", mic: " << Last(timeline, "mic");
    ASSERT_TRUE(set) << "the frame counters were never set";
    // Where both stand after the pass: within the breathing effect's
    // tolerance of three frames.
    EXPECT_LE(FrameDistance(timeline.frames.back().headset, timeline.frames.back().mic), 3);
}

// Music with a tone playing; at 12 s the tone goes from 1 kHz (the middle band:
// no red) to 8 kHz (the high band: red). With `closeFirst` the window is closed
// before the change: the service carries on alone.
struct MusicCase {
    const char* name;
    bool closeFirst;
};

class MusicScenarios : public SystemScenariosTest, public ::testing::WithParamInterface<MusicCase> {};

TEST_P(MusicScenarios, TheColoursFollowTheTone) {
    constexpr long kChange = 12000;
    auto run = Start("0 tone 1000\n" + std::to_string(kChange) + " tone 8000\n");
    ApplyWithSync(ui::layout::kMusic);
    const bool music = run->WaitFor([](const Timeline& t) { return t.Of("headset").size() >= 5 && t.Of("mic").size() >= 5; }, 8s);
    if (GetParam().closeFirst) {
        window_.Click(ui::layout::kClose);
        const bool closed = run->WaitFor([&](const Timeline&) { return run->ProgramEnded(); }, 5s);
        EXPECT_TRUE(closed) << "the window program did not end on close";
        EXPECT_FALSE(run->Now().NoteAt("event: tone 8000")) << "the machine was too slow for this scenario";
        EXPECT_NE(run->ServicePid(), 0) << "the service ended with the window";
    }
    const bool changed = run->WaitFor([](const Timeline& t) { return t.NoteAt("event: tone 8000").has_value(); }, 15s);
    std::this_thread::sleep_for(1500ms);
    run->End();
    const auto timeline = run->Now();
    ASSERT_TRUE(music) << "the devices got no music colours";
    ASSERT_TRUE(changed);
    const long change = *timeline.NoteAt("event: tone 8000");
    for (const char* device : {"headset", "mic"}) {
        const auto middle = timeline.LastBefore(device, change);
        const auto high = timeline.LastBefore(device, change + 1400);
        ASSERT_TRUE(middle && high) << device;
        EXPECT_NE(Dominant(middle->colour), 0) << device << " at 1 kHz";
        EXPECT_EQ(Dominant(high->colour), 0) << device << " at 8 kHz";
        // While the sound changes, a new colour about every 100 ms pass.
        EXPECT_GE(timeline.Of(device, change, change + 1000).size(), 5u) << device;
    }
}

INSTANTIATE_TEST_SUITE_P(Window, MusicScenarios,
                         ::testing::Values(MusicCase{"WithTheWindowOpen", false},
                                           MusicCase{"AfterTheWindowClosed", true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SystemScenariosTest, AReplugedHeadsetIsConnectedAgainAndShowsTheStoredMusic) {
    auto run = Start("0 tone 1000\n12000 unplug headset\n13500 plug headset\n14000 tone 8000\n");
    ApplyWithSync(ui::layout::kMusic);
    const bool music = run->WaitFor([](const Timeline& t) { return t.Of("headset").size() >= 5; }, 8s);
    run->WaitFor([](const Timeline& t) { return t.NoteAt("event: tone 8000").has_value(); }, 15s);
    std::this_thread::sleep_for(1500ms);
    run->End();
    const auto timeline = run->Now();
    const auto unplugged = timeline.NoteAt("headset unplugged");
    const auto plugged = timeline.NoteAt("headset plugged in");
    ASSERT_TRUE(music && unplugged && plugged);
    EXPECT_FALSE(timeline.Of("headset", 0, *unplugged).empty()) << "the machine was too slow for this scenario";
    // Back within a second and a half, with the colours of the sound of the
    // moment (8 kHz: red).
    const auto again = timeline.Of("headset", *plugged);
    ASSERT_FALSE(again.empty()) << "the headset got no colour after it came back";
    EXPECT_LT(again.front().t - *plugged, 1500);
    EXPECT_EQ(Dominant(again.back().colour), 0);
    const std::string log = run->ProgramLog();
    EXPECT_EQ(Count(log, "Dismiss Gen2!!!!!!!!!\n"), 1u);
    EXPECT_EQ(Count(log, "\nConnect Headset Success!!\n"), 2u);
}

TEST_F(SystemScenariosTest, AfterSleepTheLightingIsAsBeforeAndTheFramesAreKeptInStepAgain) {
    // Longer asleep than the frame-sync thread's 4 s between passes.
    auto run = Start("12000 suspend\n17000 resume\n");
    window_.PickRed();
    ApplyWithSync(ui::layout::kBreathing);
    run->WaitFor([](const Timeline& t) { return t.NoteAt("event: resume").has_value(); }, 20s);
    // The frame-sync pass after the wake-up comes within about 4 s.
    run->WaitFor([](const Timeline& t) {
        const auto resumed = t.NoteAt("event: resume");
        return resumed && !t.frames.empty() && t.frames.back().t > *resumed;
    }, 5s);
    std::this_thread::sleep_for(300ms);
    run->End();
    const auto timeline = run->Now();
    const auto asleep = timeline.NoteAt("sleeping");
    const auto resumed = timeline.NoteAt("event: resume");
    ASSERT_TRUE(asleep && resumed);
    const auto before = timeline.LastBefore("mic", *asleep);
    ASSERT_TRUE(before && before->effect == "breathing") << "the machine was too slow for this scenario";
    // Nothing is written while the machine sleeps ...
    EXPECT_TRUE(timeline.Of("headset", *asleep, *resumed).empty());
    EXPECT_TRUE(timeline.Of("mic", *asleep, *resumed).empty());
    for (const auto& frames : timeline.frames)
        EXPECT_FALSE(frames.t > *asleep && frames.t < *resumed) << "a frame counter was set at t=" << frames.t;
    // ... and afterwards both show the same as before, kept in step again.
    EXPECT_EQ(Last(timeline, "headset"), "breathing FF0000");
    EXPECT_EQ(Last(timeline, "mic"), "breathing FF0000");
    ASSERT_FALSE(timeline.frames.empty());
    EXPECT_GT(timeline.frames.back().t, *resumed) << "the frames were not kept in step after the wake-up";
    EXPECT_LE(FrameDistance(timeline.frames.back().headset, timeline.frames.back().mic), 3);
}

TEST_F(SystemScenariosTest, AtLogOffBothProgramsLetGoOfEverythingAndTheChoiceStaysStored) {
    // The session's end reaches both programs as the end of their processes.
    auto run = Start("0 tone 1000\n",
                     "\"$B/ovra-reg\" get 'HKLM\\Software\\Quelt\\OVRA(ZIRUZAVUVU)\\KYX_Headset' "
                     "'LED Service Behavior'\n");
    ApplyWithSync(ui::layout::kMusic);
    const bool music = run->WaitFor([](const Timeline& t) { return t.Of("headset").size() >= 5; }, 8s);
    const pid_t program = run->ProgramPid();
    const pid_t service = run->ServicePid();
    ASSERT_TRUE(music && program && service);
    kill(program, SIGTERM);
    kill(service, SIGTERM);
    const auto ended = [](pid_t pid) {
        std::string state;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        if (!std::getline(stat, state)) return true;
        return state.substr(state.rfind(')') + 2, 1) == "Z";
    };
    const bool bothEnded = run->WaitFor([&](const Timeline&) { return run->ProgramEnded() && ended(service); }, 5s);
    const std::size_t shownAtTheEnd = run->Now().shown.size();
    std::this_thread::sleep_for(500ms);
    const std::string ipcNamespace = ReadFile(dir_ + "/namespace");
    const auto result = run->End();
    const auto timeline = run->Now();
    EXPECT_TRUE(bothEnded) << "window program ended: " << run->ProgramEnded() << ", service ended: " << ended(service);
    EXPECT_EQ(ReadFile(dir_ + "/program.exit"), "0\n");
    EXPECT_NE(run->ProgramLog().find("Disconnect MK470 OK!!\n"), std::string::npos);
    EXPECT_FALSE(timeline.NoteAt("left running")) << "a program was still running at the end";
    EXPECT_EQ(timeline.shown.size(), shownAtTheEnd) << "a device was written after both programs ended";
    // No named object of the run is left behind.
    const std::string tag = "." + ipcNamespace.substr(0, ipcNamespace.find('\n')) + ".";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
        EXPECT_EQ(entry.path().filename().string().find(tag), std::string::npos) << entry.path();
    // The choice survives for the next log-on.
    EXPECT_NE(result.output.find("REG_DWORD 4\n"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace ovra::test
