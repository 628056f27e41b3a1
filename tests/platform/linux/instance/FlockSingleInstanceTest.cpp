/*
 * Checks that FlockSingleInstance lets only one holder claim a name in a folder at a time. The
 * claim ends when its handle is dropped or its holding process is killed, and a program spawned by
 * the holder does not inherit it. With the default constructor, claims are kept apart by the
 * XDG_RUNTIME_DIR and OVRA_IPC_NAMESPACE environment values. SetUp gives each test a fresh folder,
 * and TearDown removes it with any claim files left inside.
 */
#include "platform/linux/instance/FlockSingleInstance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

// Declared so posix_spawnp can hand the test's own environment to the spawned program.
extern char** environ;

namespace ovra {
namespace {

constexpr const char* kName = "OVRA(ZIRUZAVUVU).exe";

class FlockSingleInstanceTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so no claim
        // from another test or run shares this folder.
        char pattern[] = "/tmp/ovra-instance-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Uses a separate, short-lived instance whose handle is dropped on return, so this helper
    // reports only the result code and leaves nothing claimed.
    ClaimResult TryClaim() {
        FlockSingleInstance instance(folder_);
        ClaimResult result;
        instance.Claim(kName, result);
        return result;
    }

    // A child process that claims the name, says so through a pipe and then
    // waits to be killed.
    pid_t ChildHoldingTheClaim() {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        // Only the child takes this branch. It keeps its claim in a local so the claim stays held
        // while pause() blocks, and the child ends only when it is signalled.
        if (child == 0) {
            FlockSingleInstance instance(folder_);
            ClaimResult result;
            auto claim = instance.Claim(kName, result);
            const char said = result == ClaimResult::Claimed ? 'y' : 'n';
            if (write(ready[1], &said, 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        // Closing the parent's write end makes the read return 0 instead of blocking forever if
        // the child dies without writing.
        close(ready[1]);
        char said = 0;
        EXPECT_EQ(read(ready[0], &said, 1), 1);
        close(ready[0]);
        EXPECT_EQ(said, 'y');
        return child;
    }

    std::string folder_;
};

TEST_F(FlockSingleInstanceTest, OneClaimAtATimeAndItEndsWithItsHolder) {
    FlockSingleInstance instance(folder_);
    ClaimResult result;
    auto claim = instance.Claim(kName, result);
    ASSERT_EQ(result, ClaimResult::Claimed);
    ASSERT_NE(claim, nullptr);
    EXPECT_EQ(TryClaim(), ClaimResult::HeldElsewhere);
    // The instance that already holds the claim is refused too, and gets no second handle.
    EXPECT_EQ(instance.Claim(kName, result), nullptr);
    EXPECT_EQ(result, ClaimResult::HeldElsewhere);
    claim.reset();
    EXPECT_EQ(TryClaim(), ClaimResult::Claimed);
}

TEST_F(FlockSingleInstanceTest, AKilledHolderLeavesNothingClaimed) {
    const pid_t child = ChildHoldingTheClaim();
    EXPECT_EQ(TryClaim(), ClaimResult::HeldElsewhere);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // Its file is still there; it claims nothing.
    EXPECT_FALSE(std::filesystem::is_empty(folder_));
    EXPECT_EQ(TryClaim(), ClaimResult::Claimed);
}

TEST_F(FlockSingleInstanceTest, AProgramStartedByTheHolderDoesNotInheritTheClaim) {
    auto instance = std::make_unique<FlockSingleInstance>(folder_);
    ClaimResult result;
    auto claim = instance->Claim(kName, result);
    ASSERT_EQ(result, ClaimResult::Claimed);
    pid_t started = 0;
    char sleepName[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleepName, seconds, nullptr};
    // The spawned sleep outlives the claim by far, so if it had inherited whatever keeps the
    // claim, the TryClaim below would report HeldElsewhere.
    ASSERT_EQ(posix_spawnp(&started, "sleep", nullptr, nullptr, argv, environ), 0);
    claim.reset();  // the holder ends; what it started lives on
    EXPECT_EQ(TryClaim(), ClaimResult::Claimed);
    kill(started, SIGKILL);
    waitpid(started, nullptr, 0);
}

TEST_F(FlockSingleInstanceTest, SeparateRunsClaimApartAndAMissingFolderFails) {
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    setenv("OVRA_IPC_NAMESPACE", "run-a", 1);
    FlockSingleInstance first;
    ClaimResult result;
    auto claimA = first.Claim(kName, result);
    EXPECT_EQ(result, ClaimResult::Claimed);
    // Claiming the same name again while claimA is still held succeeds only because the namespace
    // value differs.
    setenv("OVRA_IPC_NAMESPACE", "run-b", 1);
    FlockSingleInstance second;
    auto claimB = second.Claim(kName, result);
    EXPECT_EQ(result, ClaimResult::Claimed);
    // Unset so later tests in this process do not run under run-b.
    unsetenv("OVRA_IPC_NAMESPACE");

    FlockSingleInstance nowhere(folder_ + "/missing");
    EXPECT_EQ(nowhere.Claim(kName, result), nullptr);
    EXPECT_EQ(result, ClaimResult::Failed);
}

}  // namespace
}  // namespace ovra
