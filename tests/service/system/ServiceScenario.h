#pragma once
// A lumiserv scenario as a user runs it: a shell script inside devsim with a
// stored choice, timed devsim events, a private sound server and the device
// models. After the run the fixture holds the timeline (what the devices
// showed, when, plus the script's marks) and prints it with the service's log.
//
// In the script: $B is the programs' folder, $T the test programs' folder, $D
// the scenario's folder; `mark NAME` notes the moment in the timeline as
// "mark: NAME"; XDG_RUNTIME_DIR is a private folder of the scenario.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/support/devsim/Timeline.h"
#include "tests/support/devsim/RunDevsim.h"

namespace ovra::test {

// A choice as the window stores it for the kinds of `sync`.
inline std::string StoredChoice(unsigned sync, unsigned effect, unsigned ledSwitch = 1) {
    const std::string root = "HKLM\\Software\\Quelt\\OVRA(ZIRUZAVUVU)\\";
    std::string text = "[" + root + "Settings]\n\"Sync Status\"=REG_DWORD:" + std::to_string(sync) + "\n";
    for (const char* key : {"KYX_Headset", "KYX_Mic"}) {
        text += "[" + root + key + "]\n\"LED Service Behavior\"=REG_DWORD:" + std::to_string(effect) +
                "\n\"LED Switch\"=REG_DWORD:" + std::to_string(ledSwitch) + "\n";
    }
    return text;
}

inline long RealTimeMs() {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
}

class ServiceScenario : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumiserv-system-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Short: the windows' socket paths must fit a socket address.
        char runtime[] = "/tmp/lsr-XXXXXX";
        ASSERT_NE(mkdtemp(runtime), nullptr);
        runtime_ = runtime;
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        std::filesystem::remove_all(runtime_);
    }

    // Runs `script` (sh) inside devsim with the stored choice and the event
    // file.
    DevsimRun Run(const std::string& devices, const std::string& settings, const std::string& events,
                  const std::string& script) {
        std::ofstream(dir_ + "/settings.reg") << settings;
        std::ofstream(dir_ + "/events") << events;
        std::ofstream(dir_ + "/script") << "B='" << Bin("") << "'; T='" << TestPrograms() << "'; D='" << dir_ << "'\n"
                                        << "mark() { echo \"$(date +%s%3N) $*\" >> \"$D/marks\"; }\n"
                                        << "export XDG_RUNTIME_DIR='" << runtime_ << "'\n"
                                        << "\"$B/ovra-reg\" import \"$D/settings.reg\" || exit 90\n"
                                        << script;
        // devsim counts its milliseconds from its own start, a moment after
        // this one: the marks land that much late at most.
        const long launched = RealTimeMs();
        const auto run = RunDevsim(devices + " --audio --config " + dir_ + "/config --events " + dir_ +
                                   "/events --log " + dir_ + "/log -- /bin/sh " + dir_ + "/script");
        timeline_ = Timeline::Read(dir_ + "/log");
        std::ifstream marks(dir_ + "/marks");
        std::string text = "--- script marks ---\n";
        for (long at; marks >> at;) {
            std::string name;
            std::getline(marks, name);
            timeline_.notes.push_back({at - launched, "mark:" + name});
            text += "# t=" + std::to_string(at - launched) + " mark:" + name + "\n";
        }
        std::cout << "--- timeline ---\n"
                  << timeline_.text << text << "--- script output ---\n"
                  << run.output << "--- service log ---\n"
                  << ServiceLog();
        return run;
    }
    std::string ServiceLog(const std::string& name = "service.log") const {
        std::ifstream in(dir_ + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The time of a mark the script made; fails the test when it is missing.
    long Mark(const std::string& name) const {
        const auto at = timeline_.NoteAt("mark: " + name);
        EXPECT_TRUE(at) << "no mark " << name;
        return at.value_or(0);
    }

    // The window applied music to the devices (their own light goes to the
    // colours the host sends), then lumiserv starts.
    static std::string StartMusicService(bool mic = false) {
        return std::string("\"$B/ovractl\" set music 000000 >/dev/null 2>&1\n") +
               (mic ? "\"$B/ovractl\" --device mic set music 000000 >/dev/null 2>&1\n" : "") +
               "\"$B/lumiserv\" 2>\"$D/service.log\" & P=$!\n";
    }
    // As above; lumiserv runs for `seconds` until the session ends (SIGTERM).
    static std::string ServiceFor(double seconds, bool mic = false) {
        return StartMusicService(mic) + "sleep " + std::to_string(seconds) + "\nkill -TERM $P; wait $P\n";
    }

    static std::string TestPrograms() {
        char path[4096];
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        if (length <= 0) return ".";
        const std::string exe(path, static_cast<std::size_t>(length));
        return exe.substr(0, exe.rfind('/'));
    }

    std::string dir_;
    std::string runtime_;
    Timeline timeline_;
};

}  // namespace ovra::test
