// The ovractl program itself, against a Gen2 headset model behind umockdev:
// the real hidraw adapter, libudev and the composition root run unmodified.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/linux/core/SteadyClock.h"
#include "platform/linux/proxy/LinuxPrivateFolder.h"
#include "platform/linux/proxy/ProcessServiceManager.h"
#include "proxy_wire/ImageVersion.h"
#include "proxy_wire/ProxyRecords.h"
#include "sim/hid/Gen2HeadsetModel.h"
#include "sim/umockdev/UmockdevHidHost.h"

// The test's own environment, copied into each child in Ovractl with the testbed's entries put in
// place of any of the same name.
extern char** environ;

namespace ovra {
namespace {

using namespace std::chrono_literals;

// Result of one ovractl run: code stays -1 when the program cannot be started or does not exit
// normally, out and err hold the child's stdout and stderr text, and took is the time from spawn
// to reap.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
    std::chrono::milliseconds took{};
};

// "<prefix><digits>\n": the frame counter runs on by itself.
bool IsLineWithFrame(const std::string& text, const std::string& prefix) {
    // rfind with position 0 only matches the prefix at the start, and the size check asks for at
    // least one digit plus the newline; e.g. prefix "frame=" with "frame=12\n" gives size 9 >= 8
    // and digits "12", so true, while "frame=\n" has size 7 and is rejected.
    if (text.rfind(prefix, 0) != 0 || text.size() < prefix.size() + 2 || text.back() != '\n')
        return false;
    // The text between the prefix and the final newline; every character of it must be a decimal
    // digit.
    const std::string digits = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the whole file as text into one string, used for the child's redirected output.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class OvractlUmockdevTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim::UmockdevHidHost::InMockEnvironment()) << "run under umockdev-wrapper";
        std::string pattern = (std::filesystem::temp_directory_path() / "ovractl-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // mkdtemp replaced the XXXXXX in place, so pattern now names the folder it made; the
        // instance name below reuses that random suffix with the pid, so separate tests and
        // processes get distinct proxy instances and IPC names.
        scratch_ = pattern;
        // Should the program load the bridge library, the proxy it installs
        // and starts, its flag file and named objects stay in this test's
        // scratch folder, never in the user's home.
        const std::string instance = "ovractl-test-" + std::to_string(::getpid()) + "-" +
                                     scratch_.substr(scratch_.rfind('-') + 1);
        ::setenv("OVRA_PRIVATE_DIR", (scratch_ + "/private").c_str(), 1);
        ::setenv("OVRA_PROXY_INSTANCE", instance.c_str(), 1);
        ::setenv("OVRA_IPC_NAMESPACE", instance.c_str(), 1);
    }
    // The inner scope ends the folder and service manager before remove_all deletes the folder
    // they refer to.
    void TearDown() override {
        {
            // A proxy the program left running is this test's to stop.
            proxy::LinuxPrivateFolder folder(scratch_ + "/private");
            proxy::ProcessServiceManager services(folder, IsProgramImageOf);
            services.Stop(proxy::kServiceName);
        }
        // Removes the out and err files and the private folder together with the scratch folder.
        std::filesystem::remove_all(scratch_);
    }

    // Runs build/<preset>/bin/ovractl inside the testbed; output via files so
    // that a chatty child can never block on a full pipe.
    Outcome Ovractl(std::vector<std::string> args) {
        // With OVRA_BIN_DIR unset the program is looked for in the current directory.
        const char* binDir = std::getenv("OVRA_BIN_DIR");
        const std::string program = std::string(binDir ? binDir : ".") + "/ovractl";
        std::string name = "ovractl";
        // args is taken by value so its strings can lend writable char pointers to argv; they stay
        // valid until posix_spawn returns.
        std::vector<char*> argv{name.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        // Builds the child's environment: each inherited entry survives unless an override has the
        // same name, then the overrides are added.
        std::vector<std::string> env;
        const auto overrides = host.ChildEnvironment();
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const bool overridden = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
                // The compared length runs up to and including '=', so an override "A=1" drops an
                // inherited "A=0" but keeps "AB=0".
                return entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
            });
            if (!overridden) env.push_back(entry);
        }
        env.insert(env.end(), overrides.begin(), overrides.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        // The child opens out and err as its descriptors 1 and 2, truncated each time, so each
        // Outcome reads only its own run's text.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string outPath = scratch_ + "/out", errPath = scratch_ + "/err";
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        Outcome outcome;
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = -1;
        // posix_spawn reports failure through its return value, not through errno.
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program;
            return outcome;
        }
        int status = 0;
        // waitpid is retried while a signal interrupts it, so the child is always reaped before
        // its output is read.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        // A child ended by a signal has no exit status and is reported as -1.
        outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = ReadFile(outPath);
        outcome.err = ReadFile(errPath);
        return outcome;
    }

    // Shared time source for the headset models the tests make.
    SteadyClock clock;
    // The umockdev testbed the devices are added to; ChildEnvironment gives the entries the child
    // needs to see them.
    sim::UmockdevHidHost host;
    std::string scratch_;
};

// list prints one line per device with its family, vendor:product ids and the testbed node path.
TEST_F(OvractlUmockdevTest, ListsSetsAndReadsBackTwoEffects) {
    auto model = std::make_shared<sim::Gen2HeadsetModel>(sim::Gen2Config(), clock);
    const auto id = host.AddDevice(model);

    Outcome o = Ovractl({"list"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "Gen2 0b05:1855 " + host.Node(id) + "\n");

    // Each step runs one command, checks what the model then shows directly, and checks the prefix
    // that get prints; lowercase input such as 0080ff is read back as 0080FF, and off shows static
    // black in mode 1.
    struct Step {
        std::vector<std::string> set;
        sim::HeadsetShows shows;
        std::string getPrefix;
    } const steps[] = {
        {{"set", "breathing", "E61A00"}, {true, "breathing", 2, 0xE6, 0x1A, 0x00},
         "effect=breathing color=E61A00 mode=2 frame="},
        {{"set", "rainbow", "0080ff"}, {true, "rainbow", 6, 0x00, 0x80, 0xFF},
         "effect=rainbow color=0080FF mode=6 frame="},
        {{"off"}, {false, "static", 1, 0, 0, 0}, "effect=static color=000000 mode=1 frame="},
    };
    for (const auto& step : steps) {
        o = Ovractl(step.set);
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(model->Shows(), step.shows);
        o = Ovractl({"get"});
        EXPECT_EQ(o.code, 0) << o.err;
        // Only the prefix and that the rest is digits are checked, since the frame number keeps
        // changing.
        EXPECT_TRUE(IsLineWithFrame(o.out, step.getPrefix)) << o.out;
        EXPECT_NE(o.err.find("HS: "), std::string::npos) << "the protocol's debug line";
    }
}

// The unplug is injected into the first output report, so set fails with exit code 1 inside five
// seconds, and the next run, finding no device, exits with 3.
TEST_F(OvractlUmockdevTest, UnplugDuringAWriteFailsBoundedAndNoDeviceExitsThree) {
    auto model = std::make_shared<sim::Gen2HeadsetModel>(sim::Gen2Config(), clock);
    host.AddDevice(model);
    model->InjectOutputFault(sim::ModelAction::Unplug, 1);  // during the first command report
    Outcome o = Ovractl({"set", "static", "FF0000"});
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE(o.err.find("SetLEDEffect to Headset Failed!"), std::string::npos) << o.err;
    EXPECT_LT(o.took, 5s) << "bounded, no hang";

    o = Ovractl({"get"});
    EXPECT_EQ(o.code, 3);
    EXPECT_NE(o.err.find("no supported device found"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace ovra
