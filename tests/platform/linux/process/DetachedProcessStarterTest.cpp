/*
 * Tests DetachedProcessStarter with a shell probe that writes how it was started to a file named
 * by an environment variable. The starter is given a folder. The test moves the working directory
 * away before Start, then checks that the program was still found in that folder, runs in another
 * session with no terminal, has a stdin that is not a terminal, and keeps the caller's working
 * directory and environment. A second test checks which bad programs give NotFound and which give
 * Failed.
 */
#include "platform/linux/process/DetachedProcessStarter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace ovra {
namespace {

using namespace std::chrono_literals;

// The started program reports how it was started into a file.
constexpr const char* kProbe = R"SH(#!/bin/sh
# Fields of /proc/<pid>/stat after the name: state ppid pgrp session tty_nr ...
stat=$(cat /proc/$$/stat)
set -- ${stat##*) }
{
  printf 'session=%s tty=%s ppid=%s pid=%s\n' "$4" "$5" "$2" "$$"
  printf 'cwd=%s env=%s\n' "$(pwd)" "$OVRA_PROBE_VALUE"
  if [ -t 0 ]; then echo stdin=tty; else echo stdin=other; fi
} > "$OVRA_PROBE_OUT.tmp"
mv "$OVRA_PROBE_OUT.tmp" "$OVRA_PROBE_OUT"
)SH";

class DetachedProcessStarterTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so pattern afterwards holds the path of the created
        // folder.
        char pattern[] = "/tmp/ovra-start-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        Write("probe", kProbe, 0755);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void Write(const std::string& name, const std::string& text, mode_t mode) {
        // The temporary stream is flushed and closed at the end of this statement, before chmod
        // sets the mode.
        std::ofstream(folder_ + "/" + name) << text;
        chmod((folder_ + "/" + name).c_str(), mode);
    }
    std::string WaitForReport(const std::string& path) {
        // Polls for up to five seconds (500 × 10 ms). The probe writes to a .tmp file and then
        // renames it, so once the path exists its content is complete.
        for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(10ms);
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string folder_;
};

TEST_F(DetachedProcessStarterTest, StartsFromItsFolderInASessionOfItsOwnKeepingEnvironmentAndFolder) {
    const std::string out = folder_ + "/report";
    setenv("OVRA_PROBE_OUT", out.c_str(), 1);
    setenv("OVRA_PROBE_VALUE", "kept", 1);
    // The current folder is kept; the program is still found in the
    // starter's folder, not here.
    const auto previous = std::filesystem::current_path();
    // The folder is moved to the root before Start and restored right after, so cwd=/ in the
    // report shows that the child inherited it.
    std::filesystem::current_path("/");

    DetachedProcessStarter starter(folder_);
    int pid = 0;
    // The name given is probe.exe, and the test expects it to run the file written as probe.
    EXPECT_EQ(starter.Start("probe.exe", {}, &pid), StartResult::Ok);
    std::filesystem::current_path(previous);
    const std::string report = WaitForReport(out);

    EXPECT_NE(pid, 0);
    EXPECT_NE(report.find("pid=" + std::to_string(pid)), std::string::npos) << report;
    // The trailing space keeps a longer session id with the same leading digits from matching.
    EXPECT_EQ(report.find("session=" + std::to_string(getsid(0)) + " "), std::string::npos) << report;  // not ours
    EXPECT_NE(report.find("tty=0 "), std::string::npos) << report;                                 // no terminal
    EXPECT_EQ(report.find("ppid=" + std::to_string(getpid()) + "\n"), std::string::npos) << report;  // not our child
    EXPECT_NE(report.find("cwd=/ env=kept"), std::string::npos) << report;
    EXPECT_NE(report.find("stdin=other"), std::string::npos) << report;
}

TEST_F(DetachedProcessStarterTest, AMissingOrUnrunnableProgramIsReported) {
    // Both files exist but are refused: one lacks the execute bit, and the other has it but is not
    // a runnable program.
    Write("not-executable", "#!/bin/sh\n", 0644);
    Write("garbage", "\x7f" "ELF but not really", 0755);
    DetachedProcessStarter starter(folder_);
    const struct {
        const char* program;
        StartResult expected;
    } cases[] = {
        {"absent", StartResult::NotFound},
        {"not-executable", StartResult::NotFound},
        {"../report", StartResult::NotFound},  // names never leave the folder
        {"garbage", StartResult::Failed},
    };
    for (const auto& c : cases) EXPECT_EQ(starter.Start(c.program, {}), c.expected) << c.program;
}

}  // namespace
}  // namespace ovra
