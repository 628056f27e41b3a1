// devsim as a program: the command runs inside the virtual devices, its exit
// code comes back, and what the devices show is printed.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/devsim/RunDevsim.h"

namespace {

TEST(DevsimRun, CommandSeesTheVirtualHeadsetAndItsExitCodeComesBack) {
    // The shell runs inside the virtual devices: it reads the headset's sysfs idProduct, and
    // devsim must return its exit code 7. Its output joins devsim's own '#' lines.
    const auto run = ovra::test::RunDevsim("--headset gen2entry -- /bin/sh -c 'cat /sys/bus/usb/devices/1-1/idProduct; exit 7'");
    EXPECT_EQ(run.exitCode, 7) << run.output;
    EXPECT_NE(run.output.find("# Gen2Entry headset 0b05:1859 at /dev/hidraw0"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("1859\n"), std::string::npos) << run.output;
}

TEST(DevsimRun, SignalsUnplugAndReplugTheHeadset) {
    // The command asks devsim (its parent) to unplug and re-plug the headset,
    // waiting each time until the node changed.
    const auto run = ovra::test::RunDevsim(
        "-- /bin/sh -c 'kill -USR1 $PPID;"
        " for i in $(seq 200); do test -e /dev/hidraw0 || break; sleep 0.05; done;"
        " test -e /dev/hidraw0 || echo node-gone;"
        " kill -USR1 $PPID;"
        " for i in $(seq 200); do test -e /dev/hidraw1 && break; sleep 0.05; done;"
        " test -e /dev/hidraw1 && echo node-back'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("# headset unplugged\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("node-gone\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("# headset plugged in at /dev/hidraw1\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("node-back\n"), std::string::npos) << run.output;
}

// An unknown headset is a usage error: exit code 2, the message prefixed "devsim:" and the usage
// text.
TEST(DevsimRun, UsageErrorsExitWithTwo) {
    const auto run = ovra::test::RunDevsim("--headset gen3");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find("devsim: unknown headset 'gen3'"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("usage: devsim"), std::string::npos);
}

}  // namespace

namespace {

// mkdtemp replaces the XXXXXX in place, so pattern holds the created path; a failure returns "".
std::string Scratch() {
    char pattern[] = "/tmp/devsim-test-XXXXXX";
    return mkdtemp(pattern) ? pattern : "";
}

// An unreadable file yields empty text.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each event line is a millisecond offset and an action, and '#' lines are comments. The command
// sleeps 1 s so all events, the last at 450 ms, play before it exits.
TEST(DevsimRun, EventsPlayAtTheirTimesAndTheLogFileHoldsTheWholeTimeline) {
    const std::string dir = Scratch();
    std::ofstream(dir + "/events") << "# the microphone comes and goes\n"
                                      "100 unplug mic\n"
                                      "300 plug mic\n"
                                      "400 suspend\n"
                                      "450 resume\n";
    const auto run = ovra::test::RunDevsim("--headset none --mic --events " + dir + "/events --log " + dir +
                                           "/log --config " + dir + "/cfg -- /bin/sh -c "
                                           "'echo config=$OVRA_CONFIG_DIR; sleep 1'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("config=" + dir + "/cfg\n"), std::string::npos) << run.output;
    // Device lines go to the log file only; '#' lines to both.
    EXPECT_EQ(run.output.find("t="), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("# event: unplug mic\n"), std::string::npos) << run.output;

    const std::string log = ReadAll(dir + "/log");
    // With --headset none the only device lines come from the microphone, shown off.
    const std::regex mic(R"(^t=\d+ mic off effect=off color=000000 mode=0 frame=\d+$)");
    const std::regex unplug(R"(^# t=(\d+) event: unplug mic$)");
    const std::regex plug(R"(^# t=(\d+) event: plug mic$)");
    const std::regex sleeping(R"(^# t=\d+ sleeping \(the delay locks were released after \d+ ms\)$)");
    bool sawMic = false, sawSleep = false;
    // -1 stays if a line never appears, so the EXPECT_GE checks below fail then.
    long unplugAt = -1, plugAt = -1;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        sawMic = sawMic || std::regex_match(line, mic);
        sawSleep = sawSleep || std::regex_match(line, sleeping);
        if (std::regex_match(line, match, unplug)) unplugAt = std::stol(match[1]);
        if (std::regex_match(line, match, plug)) plugAt = std::stol(match[1]);
    }
    EXPECT_TRUE(sawMic) << log;
    EXPECT_TRUE(sawSleep) << log;
    // Logged times are only checked to be no earlier than scheduled, since playback can run late.
    EXPECT_GE(unplugAt, 100) << log;
    EXPECT_GE(plugAt, 300) << log;
    EXPECT_NE(log.find("# t="), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(DevsimRun, WhatTheCommandLeftRunningIsStoppedEvenWhenDetached) {
    const auto start = std::chrono::steady_clock::now();
    // One sleep runs in its own session via setsid and one in the background. The shell exits 3 at
    // once, so finishing well under 60 s shows devsim stopped both rather than waiting.
    const auto run = ovra::test::RunDevsim("--headset none -- /bin/sh -c 'setsid sleep 60 & sleep 60 & exit 3'");
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    std::size_t stopped = 0;
    // Each search starts one past the last hit, counting every "# stopping process " line once;
    // exactly two are expected.
    for (auto at = run.output.find("# stopping process "); at != std::string::npos;
         at = run.output.find("# stopping process ", at + 1))
        ++stopped;
    EXPECT_EQ(stopped, 2u) << run.output;
}

TEST(DevsimRun, AnEventFileThatAsksForTooMuchIsRefusedBeforeAnythingRuns) {
    const std::string dir = Scratch();
    // "tone 440" needs --audio, which is not given. "tone" alone lacks its frequency.
    std::ofstream(dir + "/bad") << "100 tone 440\n";
    std::ofstream(dir + "/broken") << "100 tone\n";
    auto run = ovra::test::RunDevsim("--events " + dir + "/bad -- /bin/echo ran");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("line 1: tone 440 needs --audio"), std::string::npos) << run.output;
    // The command must not have run: the events file is checked before it starts.
    EXPECT_EQ(run.output.find("ran\n"), std::string::npos) << run.output;
    run = ovra::test::RunDevsim("--events " + dir + "/broken -- /bin/echo ran");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    // The message names the events file before the line number.
    EXPECT_NE(run.output.find("broken: line 1: tone needs a frequency"), std::string::npos) << run.output;
    // A missing events file is also a usage error with exit code 2.
    run = ovra::test::RunDevsim("--headset none --events " + dir + "/absent -- /bin/true");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("cannot read the events file"), std::string::npos) << run.output;
    std::filesystem::remove_all(dir);
}

}  // namespace
