// The proxy channel adapter against a scripted server on the proxy's socket:
// every answer belongs to the request it is taken for. A server that answers
// too late breaks the channel; the late answer is never handed out for the
// next request, and a new channel works again.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/linux/proxy/LocalSocket.h"
#include "platform/linux/proxy/SocketProxyChannel.h"
#include "tests/support/proxy/ProxyProcess.h"

namespace ovra::proxy {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr char kDevice[] = "\\\\.\\KvsUpx";

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Answers every request with "answer to " + the request, each after
// `delay`, on every connection it accepts, one connection after the other.
class ScriptedServer {
public:
    ScriptedServer(const std::string& path, std::chrono::milliseconds delay) : delay_(delay) {
        listenFd_ = ListenAt(path, &lockFd_);
        path_ = path;
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedServer() {
        ::shutdown(listenFd_, SHUT_RDWR);
        thread_.join();
        StopListening(path_, listenFd_, lockFd_);
    }
    bool Ok() const { return listenFd_ >= 0; }
    std::atomic<std::chrono::milliseconds> delay_;

private:
    void Serve() {
        for (;;) {
            const int client = ::accept(listenFd_, nullptr, nullptr);
            if (client < 0) return;
            char request[256];
            ssize_t n;
            while ((n = ::recv(client, request, sizeof request, 0)) > 0) {
                std::this_thread::sleep_for(delay_.load());
                const std::string answer = "answer to " + std::string(request, static_cast<std::size_t>(n));
                if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
            }
            ::close(client);
        }
    }

    std::string path_;
    int listenFd_ = -1, lockFd_ = -1;
    std::thread thread_;
};

TEST(SocketProxyChannelTest, ALateAnswerIsNeverTakenForTheNextRequest) {
    const std::string instance = test::UniqueInstance("late");
    ScriptedServer server(ChannelSocketPath(kDevice, instance), 300ms);
    ASSERT_TRUE(server.Ok());
    SocketProxyChannelOpener opener(instance, 100ms);
    ProxyError error = ProxyError::Ok;
    auto channel = opener.Open(kDevice, error);
    ASSERT_NE(channel, nullptr) << ToString(error);

    Bytes answer;
    EXPECT_EQ(channel->Exchange(Text("first"), answer), ProxyError::BrokenPipe);
    std::this_thread::sleep_for(400ms);  // the late answer has arrived by now
    server.delay_ = 0ms;
    EXPECT_EQ(channel->Exchange(Text("second"), answer), ProxyError::BrokenPipe);
    EXPECT_NE(answer, Text("answer to first"));
    EXPECT_FALSE(channel->Alive());

    auto fresh = opener.Open(kDevice, error);
    ASSERT_NE(fresh, nullptr) << ToString(error);
    EXPECT_EQ(fresh->Exchange(Text("third"), answer), ProxyError::Ok);
    EXPECT_EQ(answer, Text("answer to third"));
    EXPECT_TRUE(fresh->Alive());
}

}  // namespace
}  // namespace ovra::proxy
