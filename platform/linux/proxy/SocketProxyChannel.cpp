#include "platform/linux/proxy/SocketProxyChannel.h"

#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/linux/proxy/LocalSocket.h"

namespace ovra::proxy {

namespace {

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
    SocketProxyChannel(int fd, std::chrono::milliseconds answerWait) : fd_(fd), answerWait_(answerWait) {}
    ~SocketProxyChannel() override { ::close(fd_); }

    ProxyError Exchange(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& answer) override {
        std::lock_guard lock(mutex_);
        answer.clear();
        if (broken_) return ProxyError::BrokenPipe;
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
            if (errno == EMSGSIZE) return ProxyError::InvalidParameter;  // nothing went out
            return Break();
        }

        pollfd p{fd_, POLLIN, 0};
        if (PollRetrying(p, static_cast<int>(answerWait_.count())) <= 0) return Break();
        // The answer's size first (a peek with MSG_TRUNC tells the whole
        // message's length), then the answer itself.
        std::uint8_t none = 0;
        const ssize_t size = RecvRetrying(fd_, &none, 0, MSG_PEEK | MSG_TRUNC);
        if (size <= 0) return Break();
        answer.resize(static_cast<std::size_t>(size));
        const ssize_t n = RecvRetrying(fd_, answer.data(), answer.size(), 0);
        if (n != size) {
            answer.clear();
            return Break();
        }
        return ProxyError::Ok;
    }

    bool Alive() override {
        std::lock_guard lock(mutex_);
        if (broken_) return false;
        // Between requests the proxy sends nothing: a hang-up (or anything
        // readable) means it closed its end.
        pollfd p{fd_, POLLIN | POLLRDHUP, 0};
        return PollRetrying(p, 0) == 0;
    }

private:
    // The request went out and its answer did not come back whole: the
    // answer may still arrive, and must never meet a later request.
    ProxyError Break() {
        broken_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        return ProxyError::BrokenPipe;
    }

    int fd_;
    std::chrono::milliseconds answerWait_;
    std::mutex mutex_;
    bool broken_ = false;
};

}  // namespace

SocketProxyChannelOpener::SocketProxyChannelOpener(std::string instance,
                                                   std::chrono::milliseconds answerWait)
    : instance_(instance.empty() ? ProxyInstanceFromEnvironment() : std::move(instance)),
      answerWait_(answerWait) {}

std::unique_ptr<ProxyChannel> SocketProxyChannelOpener::Open(std::string_view name, ProxyError& error) {
    const std::string path = ChannelSocketPath(name, instance_);
    if (path.empty()) {
        // Without a private folder to meet in there is no safe channel.
        error = UserRuntimeFolder().empty() ? ProxyError::AccessDenied : ProxyError::FileNotFound;
        return nullptr;
    }
    const int fd = ConnectTo(path);
    if (fd < 0) {
        error = errno == EACCES ? ProxyError::AccessDenied : ProxyError::FileNotFound;
        return nullptr;
    }
    uid_t peer = 0;
    if (!PeerUid(fd, peer) || peer != ::getuid()) {
        // Never talk to another user's program posing as our proxy (only the
        // administrator could have put it there).
        ::close(fd);
        error = ProxyError::AccessDenied;
        return nullptr;
    }
    error = ProxyError::Ok;
    return std::make_unique<SocketProxyChannel>(fd, answerWait_);
}

}  // namespace ovra::proxy
