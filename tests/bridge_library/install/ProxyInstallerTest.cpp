// Installing, updating, starting and giving up the proxy with the real
// adapters: the private folder on disk, the proxy program started and
// tracked as a process, the channel over the user's socket.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <memory>

#include "bridge_library/install/ProxyInstaller.h"
#include "platform/fake/RecordingDebugLog.h"
#include "platform/linux/proxy/CarriedImage.h"
#include "platform/linux/proxy/LinuxPrivateFolder.h"
#include "platform/linux/proxy/ProcessServiceManager.h"
#include "platform/linux/proxy/SocketProxyChannel.h"
#include "tests/support/proxy/ProxyProcess.h"

namespace ovra::brx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The built proxy program with the given version written into its note.
Bytes ProxyImage(ImageVersion v, const char* product = "KvsUpx") {
    // Patches the version note of the real built proxy, so a test can present any version with an
    // image that still runs.
    Bytes bytes;
    EXPECT_TRUE(proxy::ReadWholeFile(test::BinDir() + "/KvsUpx", bytes));
    const auto info = ReadImageInfo(bytes);
    EXPECT_TRUE(info);
    // Without a note the test has already failed; the image is returned unpatched.
    if (!info) return bytes;
    // Each of the four parts is written as 16 bits, low byte first: minor 11 becomes 0x0B, 0x00.
    // The version takes 8 bytes.
    const std::uint16_t words[4] = {v.major, v.minor, v.build, v.revision};
    for (int i = 0; i < 4; ++i) {
        bytes[info->versionOffset + 2 * i] = static_cast<std::uint8_t>(words[i]);
        bytes[info->versionOffset + 2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    // The next 8 bytes hold the product name; they are zeroed first, so a shorter name such as
    // "Other" leaves no trailing letters of "KvsUpx".
    std::fill_n(bytes.begin() + static_cast<long>(info->versionOffset) + 8, 8, 0);
    std::copy_n(product, std::strlen(product), bytes.begin() + static_cast<long>(info->versionOffset) + 8);
    return bytes;
}

// One process's view: its own folder handle, service manager, channel
// opener, request client and installer (flag locks belong to open files, so
// two of these in one test behave as two processes).
struct LibraryProcess {
    // Members are built in declaration order, so log, folder, services and opener exist before the
    // installer that receives them. The carried image is copied into the lambda, and an empty one
    // models a library copy that carries no proxy; mayManage false withholds the right to install
    // or start services.
    LibraryProcess(const std::string& folderPath, const std::string& instance, Bytes carried,
                   bool mayManage = true)
        : folder(folderPath), services(folder, IsProgramImageOf, mayManage), opener(instance),
          installer({log, services, folder, opener}, [carried](Bytes& out) {
              out = carried;
              return true;
          }) {}

    // Init opens the channel into client, installing or starting the proxy as needed; Release
    // hands it back, and the last user uninstalls.
    bool Init() { return installer.InitProxyChannel(client); }
    void Release() { installer.ReleaseProxyChannel(client); }

    RecordingDebugLog log;
    proxy::LinuxPrivateFolder folder;
    proxy::ProcessServiceManager services;
    proxy::SocketProxyChannelOpener opener;
    ProxyClient client{log};
    ProxyInstaller installer;
};

class ProxyInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's with a unique suffix, so each test gets a folder of its own.
        char pattern[] = "/tmp/ovra-proxy-install-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        dir = pattern;
        ::setenv("OVRA_PROXY_INSTANCE", instance.c_str(), 1);  // the proxies we start serve it
    }
    // The idle limit is cleared so that one test's setting never reaches the next.
    void TearDown() override {
        ::unsetenv("OVRA_PROXY_IDLE_EXIT_MS");
        // Fresh handles that depend on no test's objects, so the proxy is stopped even after a
        // test failed halfway.
        proxy::LinuxPrivateFolder folder(dir);
        proxy::ProcessServiceManager services(folder, IsProgramImageOf);
        services.Stop(proxy::kServiceName);  // never leave a proxy behind
        fs::remove_all(dir);
    }
    std::unique_ptr<LibraryProcess> Process(Bytes carried, bool mayManage = true) {
        return std::make_unique<LibraryProcess>(dir, instance, std::move(carried), mayManage);
    }
    // Empty when the proxy file is missing or has no readable version note.
    std::optional<ImageVersion> InstalledVersion() {
        Bytes b;
        if (!proxy::ReadWholeFile(dir + "/KvsUpx", b)) return std::nullopt;
        const auto info = ReadImageInfo(b);
        return info ? std::optional(info->version) : std::nullopt;
    }
    // A failed Query is reported as Stopped, so an unregistered proxy also reads as stopped.
    ServiceState State() {
        proxy::LinuxPrivateFolder folder(dir);
        proxy::ProcessServiceManager services(folder, IsProgramImageOf);
        ServiceState s = ServiceState::Stopped;
        return services.Query(proxy::kServiceName, s) == ServiceError::Ok ? s : ServiceState::Stopped;
    }
    bool Registered() {
        proxy::LinuxPrivateFolder folder(dir);
        proxy::ProcessServiceManager services(folder, IsProgramImageOf);
        return services.Exists(proxy::kServiceName) == ServiceError::Ok;
    }

    std::string dir;
    std::string instance = test::UniqueInstance("install");
    // Versions compare as a whole: 1.11 is above 1.10 but below 2.0, so a larger minor part never
    // beats a larger major.
    const ImageVersion v1_10{1, 10, 0, 0}, v1_11{1, 11, 0, 0}, v2_0{2, 0, 0, 0};
};

struct VersionCase {
    ImageVersion image, installed;
    bool replace;
};

TEST_F(ProxyInstallerTest, ImageReplacesInstalledOnlyWhenItsWholeVersionIsHigher) {
    RecordingDebugLog log;
    // The carried image is irrelevant here: only IsDriverImageNewer is called.
    auto p = Process({});
    for (const VersionCase& c : {
             VersionCase{{1, 11, 0, 0}, {1, 11, 0, 0}, false},
             VersionCase{{1, 11, 0, 0}, {2, 0, 0, 0}, false},  // a newer install is kept
             VersionCase{{2, 0, 0, 0}, {1, 11, 0, 0}, true},
             VersionCase{{1, 12, 0, 0}, {1, 11, 5, 0}, true},
             VersionCase{{1, 11, 0, 1}, {1, 11, 0, 0}, true},
             VersionCase{{1, 10, 9, 9}, {1, 11, 0, 0}, false},
             VersionCase{{1, 11, 0, 0}, {1, 10, 0, 7}, true}}) {
        EXPECT_EQ(p->installer.IsDriverImageNewer(ProxyImage(c.image), ProxyImage(c.installed)), c.replace)
            << c.image.major << "." << c.image.minor << "." << c.image.build << "." << c.image.revision;
    }
    // an installed file without a readable version is replaced
    EXPECT_TRUE(p->installer.IsDriverImageNewer(ProxyImage(v1_10), Bytes{'#', '!', '/'}));
}

// A first Init extracts the image, registers and starts the service, opens the channel and takes
// the flag that marks the proxy as in use.
TEST_F(ProxyInstallerTest, FirstInstallWritesStartsAndOpens) {
    auto a = Process(ProxyImage(v1_11));
    ASSERT_TRUE(a->Init());
    EXPECT_TRUE(a->log.Contains("Extracting KvsUpx.sys\n"));
    EXPECT_TRUE(a->log.Contains("Install KvsUpx service\n"));
    EXPECT_EQ(InstalledVersion(), v1_11);
    EXPECT_EQ(State(), ServiceState::Running);
    EXPECT_TRUE(a->client.IsOpen());
    EXPECT_TRUE(a->installer.HoldsFlag());
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/KvsUpx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // private, and nothing staged left over
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".staging"), std::string::npos);

    // a request reaches the proxy (no device there: it says so)
    std::uint64_t context = 0;
    // The handle names no device the proxy knows, so getting DeviceNotConnected back proves the
    // request made the round trip.
    EXPECT_FALSE(a->client.Open(proxy::MakeInterfaceHandle(9, 9, 0), &context));
    EXPECT_EQ(a->client.LastError(), static_cast<std::uint32_t>(ProxyError::DeviceNotConnected));

    // The sole user's release uninstalls the service but keeps the file, which the next install
    // compares its image against.
    a->Release();
    EXPECT_TRUE(a->log.Contains("Uninstall KvsUpx driver\n"));
    EXPECT_FALSE(Registered());
    EXPECT_EQ(InstalledVersion(), v1_11);  // the file stays
}

// A second Init in one process only logs the build line: the file is not rewritten, as the same
// inode and modification time show, and the proxy keeps its process id.
TEST_F(ProxyInstallerTest, InitialisingTwiceInstallsNothingTheSecondTime) {
    auto a = Process(ProxyImage(v1_11));
    ASSERT_TRUE(a->Init());
    struct stat before {};
    ASSERT_EQ(::stat((dir + "/KvsUpx").c_str(), &before), 0);
    const int pid = a->services.RunningPid(proxy::kServiceName);
    // Zero would mean there is no running proxy to compare with.
    ASSERT_NE(pid, 0);
    a->log.Clear();

    ASSERT_TRUE(a->Init());
    EXPECT_EQ(a->log.Texts(), std::vector<std::string>{"-> KvsUpx lib built on Apr 14 2017 at  13:44:59\n"});
    struct stat after {};
    ASSERT_EQ(::stat((dir + "/KvsUpx").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not written again
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(a->services.RunningPid(proxy::kServiceName), pid);  // not started again
    a->Release();
}

// A copy that carries no usable image installs nothing and only connects to a proxy that is
// already serving; which log line appears depends on whether reading the image or finding its
// version failed.
TEST_F(ProxyInstallerTest, WithoutACarriedImageItUsesTheProxyThatServesAlready) {
    {
        // The serving proxy lives only in this block, so nothing serves the instance any more when
        // alone initialises.
        test::ProxyProcess serving(instance);
        ASSERT_TRUE(serving.Ready());
        auto p = Process({});  // this copy carries no proxy image
        ASSERT_TRUE(p->Init());
        EXPECT_TRUE(p->log.Contains("Cannot read the carried KvsUpx image\n") ||
                    p->log.Contains("The carried KvsUpx image has no version, not installing it\n"));
        EXPECT_TRUE(p->client.IsOpen());
        EXPECT_FALSE(fs::exists(dir + "/KvsUpx"));  // nothing installed
        p->Release();
    }
    auto alone = Process({});  // and with nothing serving: a clear failure
    EXPECT_FALSE(alone->Init());
    EXPECT_TRUE(alone->log.Contains("Failed to create hProxyDriver\n"));
}

TEST_F(ProxyInstallerTest, NewerImageReplacesOlderAndOlderNeverReplacesNewer) {
    // The installed file outlives each release, so every Init compares against the previous user's
    // image.
    auto old = Process(ProxyImage(v1_10));
    ASSERT_TRUE(old->Init());
    old->Release();
    ASSERT_EQ(InstalledVersion(), v1_10);

    auto newer = Process(ProxyImage(v2_0));
    ASSERT_TRUE(newer->Init());
    EXPECT_TRUE(newer->log.Contains("Extracting KvsUpx.sys\n"));
    EXPECT_EQ(InstalledVersion(), v2_0);
    newer->Release();

    auto older = Process(ProxyImage(v1_11));  // 1.11 has the larger minor part, but is older
    ASSERT_TRUE(older->Init());
    EXPECT_TRUE(older->log.Contains("Already have newer KvsUpx.sys, don't need to update\n"));
    EXPECT_EQ(InstalledVersion(), v2_0);
    EXPECT_EQ(State(), ServiceState::Running);
    older->Release();
}

// While the first process holds the flag, the second's newer image is only warned about; the flag
// file survives the first release because the second still holds it, so only the last one out
// uninstalls and removes the flag.
TEST_F(ProxyInstallerTest, TwoProcessesShareTheProxyAndTheLastOneOutUninstalls) {
    auto first = Process(ProxyImage(v1_10));
    ASSERT_TRUE(first->Init());
    auto second = Process(ProxyImage(v1_11));  // newer, but the proxy is in use
    ASSERT_TRUE(second->Init());
    EXPECT_TRUE(second->log.Contains("Warning: KvsUpx service in use, cannot be updated until next reboot\n"));
    EXPECT_EQ(State(), ServiceState::Running);

    first->Release();
    EXPECT_FALSE(first->log.Contains("Uninstall KvsUpx driver\n"));
    EXPECT_EQ(State(), ServiceState::Running);
    EXPECT_TRUE(fs::exists(dir + "/KvsUpx.flag"));

    second->Release();
    EXPECT_TRUE(second->log.Contains("Uninstall KvsUpx driver\n"));
    EXPECT_TRUE(second->log.Contains("<- UninstallKvProxy\n"));
    EXPECT_FALSE(Registered());
    EXPECT_FALSE(fs::exists(dir + "/KvsUpx.flag"));
}

TEST_F(ProxyInstallerTest, AFlagLeftByACrashedProcessDoesNotCountAsInUse) {
    // A process that installed an older proxy and crashed: its flag file is
    // still there, but nobody holds it.
    const pid_t crashed = ::fork();
    // The child initialises and then kills itself with SIGKILL, so neither Release nor any
    // destructor runs; _exit on failure keeps the child from returning into the test code.
    if (crashed == 0) {
        LibraryProcess p(dir, instance, ProxyImage(v1_10));
        if (!p.Init()) ::_exit(1);
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ::waitpid(crashed, &status, 0);
    // Killed by a signal rather than exiting shows that Init succeeded before the kill.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(fs::exists(dir + "/KvsUpx.flag"));
    ASSERT_EQ(State(), ServiceState::Running);

    // The flag's lock ended with the child's open file, so the next process finds
    // bServiceInUse=FALSE and updates the running 1.10 proxy to 1.11.
    auto next = Process(ProxyImage(v1_11));
    ASSERT_TRUE(next->Init());
    EXPECT_TRUE(next->log.Contains("Update KvsUpx service, bRunning=TRUE, bServiceInUse=FALSE\n"));
    EXPECT_EQ(InstalledVersion(), v1_11);
    next->Release();
    EXPECT_TRUE(next->log.Contains("Uninstall KvsUpx driver\n"));
    EXPECT_FALSE(Registered());
}

// Without the right to manage services, Init fails when nothing runs and writes nothing; once a
// process with that right has started a proxy, the limited one opens it but never writes its own
// image, newer or not.
TEST_F(ProxyInstallerTest, WithoutTheRightToManageServicesItOnlyOpensARunningProxy) {
    auto alone = Process(ProxyImage(v1_11), /*mayManage=*/false);
    EXPECT_FALSE(alone->Init());
    EXPECT_TRUE(alone->log.Contains(
        "OpenSCManager failed with 5, possible don't have enough access right to install KvsUpx\n"));
    EXPECT_TRUE(alone->log.Contains("Failed to create hProxyDriver\n"));
    EXPECT_FALSE(fs::exists(dir + "/KvsUpx"));  // nothing installed

    auto admin = Process(ProxyImage(v1_10));
    ASSERT_TRUE(admin->Init());
    auto user = Process(ProxyImage(v1_11), false);
    ASSERT_TRUE(user->Init());
    EXPECT_EQ(InstalledVersion(), v1_10);  // the user's newer image was not written
    user->Release();
    admin->Release();
}

// With a 200 ms idle limit, a user that vanishes without Release leaves the proxy to stop by
// itself while it stays registered; the next Init only starts the existing service.
TEST_F(ProxyInstallerTest, AProxyLeftWithoutUsersEndsAndTheNextUserStartsItAgain) {
    ::setenv("OVRA_PROXY_IDLE_EXIT_MS", "200", 1);
    {
        auto crashed = Process(ProxyImage(v1_11));
        ASSERT_TRUE(crashed->Init());
        // gone without releasing: nobody will uninstall
    }
    // Polls every 10 ms for at most 300 rounds, about 3 seconds, well above the 200 ms limit.
    for (int i = 0; i < 300 && State() == ServiceState::Running; ++i) ::usleep(10 * 1000);
    EXPECT_EQ(State(), ServiceState::Stopped);
    EXPECT_TRUE(Registered());

    auto next = Process(ProxyImage(v1_11));
    ASSERT_TRUE(next->Init());
    EXPECT_TRUE(next->log.Contains("Start existing KvsUpx service\n"));
    EXPECT_EQ(State(), ServiceState::Running);
    next->Release();
}

struct ImageCheckCase {
    const char* name;
    std::function<void(const std::string& image)> prepare;
    ServiceError expected;
};

// One registered service is reused for every case; Start must refuse each bad image with its own
// error and leave the service stopped.
TEST_F(ProxyInstallerTest, TheServiceManagerChecksTheImageBeforeStartingIt) {
    const std::string image = dir + "/KvsUpx";
    // The old path is removed first, so a symbolic link left by an earlier case is replaced, not
    // written through; chmod then sets the exact mode whatever the umask is.
    auto write = [](const std::string& path, const Bytes& bytes, mode_t mode) {
        fs::remove(path);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        ::chmod(path.c_str(), mode);
    };
    const std::vector<ImageCheckCase> cases = {
        {"missing", [](const std::string& p) { fs::remove(p); }, ServiceError::FileNotFound},
        {"a program without the version note",
         [&](const std::string& p) { Bytes b; proxy::ReadWholeFile("/bin/true", b); write(p, b, 0700); },
         ServiceError::BadImage},
        {"another program's note", [&](const std::string& p) { write(p, ProxyImage(v1_11, "Other"), 0700); },
         ServiceError::BadImage},
        {"writable by the group", [&](const std::string& p) { write(p, ProxyImage(v1_11), 0770); },
         ServiceError::AccessDenied},
        {"a symbolic link to a good image",
         [&](const std::string& p) {
             // The link's target is itself a good 0700 image, so the refusal can come only from
             // the link.
             write(p + ".real", ProxyImage(v1_11), 0700);
             fs::remove(p);
             fs::create_symlink(p + ".real", p);
         },
         ServiceError::AccessDenied},
    };
    proxy::LinuxPrivateFolder folder(dir);
    proxy::ProcessServiceManager services(folder, IsProgramImageOf);
    ASSERT_EQ(services.Create({"KvsUpx", "KvsUpx Driver", image}), ServiceError::Ok);
    for (const ImageCheckCase& c : cases) {
        c.prepare(image);
        EXPECT_EQ(services.Start("KvsUpx"), c.expected) << c.name;
        // Starting from Running makes the check fail if Query returns without setting the state.
        ServiceState state = ServiceState::Running;
        services.Query("KvsUpx", state);
        EXPECT_EQ(state, ServiceState::Stopped) << c.name;
    }
    // and the good image starts
    write(image, ProxyImage(v1_11), 0700);
    // A repeated Start or Stop is reported by its own error, AlreadyRunning or NotActive.
    EXPECT_EQ(services.Start("KvsUpx"), ServiceError::Ok);
    EXPECT_EQ(services.Start("KvsUpx"), ServiceError::AlreadyRunning);
    EXPECT_EQ(services.Stop("KvsUpx"), ServiceError::Ok);
    EXPECT_EQ(services.Stop("KvsUpx"), ServiceError::NotActive);
}

// A folder that others may write is rejected when the handle is built, so Init fails before
// anything is written; the mode is restored afterwards so TearDown can use the folder again.
TEST_F(ProxyInstallerTest, AFolderOthersMayWriteIsNotUsed) {
    ::chmod(dir.c_str(), 0777);
    auto p = Process(ProxyImage(v1_11));
    EXPECT_FALSE(p->folder.Ok());
    EXPECT_FALSE(p->Init());
    EXPECT_FALSE(fs::exists(dir + "/KvsUpx"));
    ::chmod(dir.c_str(), 0700);
}

}  // namespace
}  // namespace ovra::brx
