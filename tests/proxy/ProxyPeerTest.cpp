// The proxy channel is for one user only. Its socket lives in the user's
// owner-only runtime folder, so another user can neither reach the proxy
// nor serve its name first; and should a socket there ever be reachable (a
// folder opened up by hand, or the administrator), the proxy still refuses
// another user's clients without ever stalling for them, and the library
// refuses a server of another user. Needs root to run a peer as another
// user.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/linux/proxy/LocalSocket.h"
#include "platform/linux/proxy/SocketProxyChannel.h"
#include "proxy_wire/ProxyWire.h"
#include "tests/support/proxy/ProxyProcess.h"

namespace ovra::proxy {
namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// Runs `body` in a child as another user; its exit status.
template <typename Body>
int AsOtherUser(Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// A close request for a context nobody was given: the proxy answers it
// with "invalid handle" without touching any device.
std::vector<std::uint8_t> AnyRequest() {
    KvProxyRequest r;
    r.deviceContext = 1;
    std::uint8_t record[kRequestSize64];
    EncodeRequest(r, RecordForm::Bits64, record);
    return EncodeRequestFrame(kIoctlCloseDevice, 0, record, {}, {});
}

// Another user's program that connects `count` times to the socket at
// `path` and holds the connections without a word until it is destroyed.
class ForeignFlood {
public:
    ForeignFlood(const std::string& path, int count) {
        int started[2], release[2];
        if (::pipe(started) != 0 || ::pipe(release) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(started[0]);
            ::close(release[1]);  // the parent's end: its exit releases us too
            if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(100);
            std::vector<int> held;
            for (int i = 0; i < count; ++i)
                if (const int fd = ConnectTo(path); fd >= 0) held.push_back(fd);
            // The first one reads its answer: "access denied", then the end.
            char refused = 0;
            std::uint8_t answer[256];
            const ssize_t n = held.empty() ? -1 : ::recv(held[0], answer, sizeof answer, 0);
            if (n > 0) {
                const auto a = DecodeAnswerFrame(std::span<const std::uint8_t>(answer, static_cast<std::size_t>(n)));
                refused = a && a->error == ProxyError::AccessDenied && ::recv(held[0], answer, sizeof answer, 0) == 0;
            }
            [[maybe_unused]] auto w = ::write(started[1], &refused, 1);
            char byte;
            [[maybe_unused]] auto r = ::read(release[0], &byte, 1);  // holds the rest until released
            ::_exit(0);
        }
        ::close(started[1]);
        ::close(release[0]);
        release_ = release[1];
        char refused = 0;
        refused_ = ::read(started[0], &refused, 1) == 1 && refused == 1;
        ::close(started[0]);
    }
    ~ForeignFlood() {
        if (release_ >= 0) ::close(release_);
        int status = 0;
        if (child_ > 0) ::waitpid(child_, &status, 0);
    }
    bool FirstWasRefused() const { return refused_; }

private:
    pid_t child_ = -1;
    int release_ = -1;
    bool refused_ = false;
};

class ProxyPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "running a peer as another user needs root";
        char pattern[] = "/tmp/ovra-peer-runtime-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        runtime = pattern;
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);  // the proxies we start inherit it
        path = ChannelSocketPath(kControlChannelName, instance);
        ASSERT_EQ(path.rfind(runtime + "/", 0), 0u) << path;
    }
    void TearDown() override {
        if (runtime.empty()) return;
        ::unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(runtime);
    }
    std::string instance = test::UniqueInstance("peer");
    std::string runtime, path;
};

TEST_F(ProxyPeerTest, AnotherUserCanNeitherReachTheProxyNorServeItsName) {
    test::ProxyProcess proxyProcess(instance);
    ASSERT_TRUE(proxyProcess.Ready());
    EXPECT_EQ(AsOtherUser([&] {
                  const int fd = ConnectTo(path);
                  return fd < 0 && errno == EACCES ? 0 : 1;
              }),
              0);
    proxyProcess.Stop();
    EXPECT_EQ(AsOtherUser([&] {
                  int lock = -1;
                  return ListenAt(path, &lock) < 0 ? 0 : 1;
              }),
              0);
}

TEST_F(ProxyPeerTest, AReachableProxyRefusesAnotherUserWithoutStallingForThem) {
    test::ProxyProcess proxyProcess(instance);
    ASSERT_TRUE(proxyProcess.Ready());
    // Open the folder and the socket up, as a careless hand might.
    ASSERT_EQ(::chmod(runtime.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

    // Another user's program connects a hundred times and never reads nor
    // writes: each refusal may linger a moment, but must not hold up the
    // proxy's own user.
    const auto begin = std::chrono::steady_clock::now();
    ForeignFlood flood(path, 100);
    ASSERT_TRUE(flood.FirstWasRefused());

    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);  // our own client wants a private folder
    SocketProxyChannelOpener opener(instance, std::chrono::seconds(5));
    ProxyError error = ProxyError::Ok;
    auto channel = opener.Open(kControlChannelName, error);
    ASSERT_NE(channel, nullptr) << ToString(error);
    std::vector<std::uint8_t> answer;
    ASSERT_EQ(channel->Exchange(AnyRequest(), answer), ProxyError::Ok);
    const auto a = DecodeAnswerFrame(answer);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, ProxyError::InvalidHandle);
    // Waiting a moment for each refused peer would have taken ten seconds
    // before our own request was even taken.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
}

TEST_F(ProxyPeerTest, TheLibraryRefusesAServerOfAnotherUser) {
    // Only the administrator could put another user's socket into our
    // folder; do so by opening the folder for a moment.
    ASSERT_EQ(::chmod(runtime.c_str(), 0777), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(100);
        int lock = -1;
        const int fd = ListenAt(path, &lock);
        const char ok = fd >= 0 ? 1 : 0;
        [[maybe_unused]] auto w = ::write(ready[1], &ok, 1);
        if (fd >= 0) {
            const int client = ::accept(fd, nullptr, nullptr);
            char byte;
            [[maybe_unused]] auto r = ::read(client, &byte, 1);  // until the other side hangs up
        }
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    SocketProxyChannelOpener opener(instance);
    ProxyError error = ProxyError::Ok;
    EXPECT_EQ(opener.Open(kControlChannelName, error), nullptr);
    EXPECT_EQ(error, ProxyError::AccessDenied);
    int status = 0;
    ::waitpid(squatter, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(ProxyLifetimeTest, AProxyWithoutClientsEndsByItselfButNotWhileOneIsConnected) {
    const std::string instance = test::UniqueInstance("idle");
    test::ProxyProcess proxyProcess(instance, {"OVRA_PROXY_IDLE_EXIT_MS=300"});
    ASSERT_TRUE(proxyProcess.Ready());
    {
        SocketProxyChannelOpener opener(instance);
        ProxyError error = ProxyError::Ok;
        auto channel = opener.Open(kControlChannelName, error);
        ASSERT_NE(channel, nullptr);
        EXPECT_FALSE(proxyProcess.EndsWithin(800));  // a connected client keeps it
    }
    EXPECT_TRUE(proxyProcess.EndsWithin(3000));
    EXPECT_EQ(proxyProcess.Stop(), 0);
}

TEST(ProxyLifetimeTest, AProxyThatDiedLeavesNothingThatStopsTheNextOne) {
    const std::string instance = test::UniqueInstance("crash");
    {
        test::ProxyProcess first(instance);
        ASSERT_TRUE(first.Ready());
        test::ProxyProcess second(instance);  // a live proxy's name is not taken over
        EXPECT_FALSE(second.Ready());
        first.Kill();  // its socket file stays behind
    }
    test::ProxyProcess next(instance);
    ASSERT_TRUE(next.Ready());
    SocketProxyChannelOpener opener(instance);
    ProxyError error = ProxyError::Ok;
    auto channel = opener.Open(kControlChannelName, error);
    ASSERT_NE(channel, nullptr) << ToString(error);
    std::vector<std::uint8_t> answer;
    EXPECT_EQ(channel->Exchange(AnyRequest(), answer), ProxyError::Ok);
}

}  // namespace
}  // namespace ovra::proxy
