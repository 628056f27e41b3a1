#include "platform/linux/proxy/SocketProxyChannel.h"

#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/linux/proxy/AbstractSocket.h"

namespace ovra::proxy {

namespace {

// Longest wait for an answer: the proxy bounds every transfer by its
// time-out (at most 60 s), so a silent proxy is a dead one.
constexpr int kAnswerWaitMs = 65000;

int PollRetrying(pollfd& p, int timeoutMs) {
    int ready;
    do {
        ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready;
}

ssize_t RecvRetrying(int fd, void* buffer, std::size_t size, int flags) {
    ssize_t n;
    do {
        n = ::recv(fd, buffer, size, flags);
    } while (n < 0 && errno == EINTR);
    return n;
}

class SocketProxyChannel final : public ProxyChannel {
public:
    explicit SocketProxyChannel(int fd) : fd_(fd) {}
    ~SocketProxyChannel() override { ::close(fd_); }

    ProxyError Exchange(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& answer) override {
        std::lock_guard lock(mutex_);
        answer.clear();
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0)
            return errno == EMSGSIZE ? ProxyError::InvalidParameter : ProxyError::BrokenPipe;

        pollfd p{fd_, POLLIN, 0};
        if (PollRetrying(p, kAnswerWaitMs) <= 0) return ProxyError::BrokenPipe;
        // The answer's size first (a peek with MSG_TRUNC tells the whole
        // message's length), then the answer itself.
        std::uint8_t none = 0;
        const ssize_t size = RecvRetrying(fd_, &none, 0, MSG_PEEK | MSG_TRUNC);
        if (size <= 0) return ProxyError::BrokenPipe;
        answer.resize(static_cast<std::size_t>(size));
        const ssize_t n = RecvRetrying(fd_, answer.data(), answer.size(), 0);
        if (n != size) {
            answer.clear();
            return ProxyError::BrokenPipe;
        }
        return ProxyError::Ok;
    }

    bool Alive() override {
        std::lock_guard lock(mutex_);
        // Between requests the proxy sends nothing: a hang-up (or anything
        // readable) means it closed its end.
        pollfd p{fd_, POLLIN | POLLRDHUP, 0};
        return PollRetrying(p, 0) == 0;
    }

private:
    int fd_;
    std::mutex mutex_;
};

}  // namespace

SocketProxyChannelOpener::SocketProxyChannelOpener(std::string instance)
    : instance_(instance.empty() ? ProxyInstanceFromEnvironment() : std::move(instance)) {}

std::unique_ptr<ProxyChannel> SocketProxyChannelOpener::Open(std::string_view name, ProxyError& error) {
    const std::string socketName = ChannelSocketName(name, ::getuid(), instance_);
    if (socketName.empty()) {
        error = ProxyError::FileNotFound;
        return nullptr;
    }
    const int fd = ConnectAbstract(socketName);
    if (fd < 0) {
        error = errno == EACCES ? ProxyError::AccessDenied : ProxyError::FileNotFound;
        return nullptr;
    }
    uid_t peer = 0;
    if (!PeerUid(fd, peer) || peer != ::getuid()) {
        // Anybody can bind an abstract name: never talk to another user's
        // program posing as our proxy.
        ::close(fd);
        error = ProxyError::AccessDenied;
        return nullptr;
    }
    error = ProxyError::Ok;
    return std::make_unique<SocketProxyChannel>(fd);
}

}  // namespace ovra::proxy
