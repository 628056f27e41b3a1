/*
 * Runs the proxy's accept loop on one thread. Listen() opens the socket; Run() polls it together
 * with a self-pipe that Stop() writes and the sockets of refused peers. Accept() either hands a
 * peer of the same user to a thread running Serve(), or queues a refusal. Client threads mark
 * themselves done, and the loop joins and closes them in ReapFinished() under mutex_. When
 * idleExit_ is set, poll never waits more than one second, so idle time is counted and Run()
 * returns once no client has been connected for that long.
 */
#include "proxy/ProxyServer.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/linux/proxy/LocalSocket.h"
#include "proxy_wire/ProxyWire.h"
#include "proxy/ProxySession.h"

namespace ovra::proxy {

namespace {
// How long a refused peer may take to read its refusal, and how many such
// peers are kept at once (more are cut off at once).
constexpr std::chrono::milliseconds kRefusalLinger{100};
constexpr std::size_t kMaxRefused = 32;
}  // namespace

ProxyServer::ProxyServer(UsbBackend& backend, DebugLog& log, std::chrono::milliseconds urbTimeout,
                         std::chrono::milliseconds idleExit)
    : backend_(backend), log_(log), urbTimeout_(urbTimeout), idleExit_(idleExit) {
    // On failure both ends stay -1. Stop() then writes nothing, and poll() skips a negative fd, so
    // the loop can only end by idle exit or a poll error.
    if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe_[0] = stopPipe_[1] = -1;
}

ProxyServer::~ProxyServer() {
    StopListening(path_, listenFd_, lockFd_);
    for (int fd : stopPipe_)
        if (fd >= 0) ::close(fd);
}

bool ProxyServer::Listen(const std::string& path) {
    listenFd_ = ListenAt(path, &lockFd_);
    if (listenFd_ < 0) return false;
    path_ = path;
    // accept() never waits: a peer that left between poll() and accept()
    // costs nothing.
    ::fcntl(listenFd_, F_SETFL, ::fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
    return true;
}

void ProxyServer::Stop() {
    const char byte = 1;
    // Nothing ever reads the pipe, so the byte stays there: a Stop() made before Run() still ends
    // Run() at its first poll.
    if (stopPipe_[1] >= 0) [[maybe_unused]] auto n = ::write(stopPipe_[1], &byte, 1);
}

void ProxyServer::Run() {
    using Clock = std::chrono::steady_clock;
    // Idle time counts from the last moment clients_ was seen non-empty, or from the start of
    // Run().
    auto idleSince = Clock::now();
    for (;;) {
        int waitMs = -1;
        if (idleExit_.count() > 0) {
            std::lock_guard lock(mutex_);
            ReapFinished();
            if (!clients_.empty()) {
                idleSince = Clock::now();
                waitMs = 1000;  // look again for clients that left
            } else {
                const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - idleSince);
                if (idle >= idleExit_) {
                    log_.Printf("KvsUpx: no client for %lld ms, ending\n",
                                static_cast<long long>(idle.count()));
                    break;
                }
                // Sleeps no longer than the idle time that is left, and no longer than one second.
                // Example: idleExit_ 5000 ms and 4300 ms idle give a wait of 700 ms.
                waitMs = static_cast<int>(std::min<long long>((idleExit_ - idle).count(), 1000));
            }
        }
        // Walks backwards, so that erasing entry i does not shift entries that have not been
        // looked at yet.
        for (std::size_t i = refused_.size(); i-- > 0;)
            if (Clock::now() >= refused_[i].until) CloseRefused(i);
        if (!refused_.empty()) {
            // The front entry has the earliest deadline, because entries are appended in time
            // order with one fixed linger. Rounding up keeps 0.4 ms left from becoming a 0 ms
            // timeout that spins.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(refused_.front().until - Clock::now());
            const int leftMs = static_cast<int>(std::max<long long>(left.count(), 0));
            waitMs = waitMs < 0 ? leftMs : std::min(waitMs, leftMs);
        }
        // Index 0 is the listening socket, index 1 is the stop pipe, and index 2 onward follow
        // refused_ in order; the close loop below relies on this.
        std::vector<pollfd> fds{{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        for (const Refused& r : refused_) fds.push_back({r.fd, POLLIN, 0});
        const int r = ::poll(fds.data(), fds.size(), waitMs);
        if (r == 0) continue;
        if (r < 0 && errno == EINTR) continue;
        // A poll error other than EINTR, or a stop byte, ends the loop.
        if (r < 0 || (fds[1].revents & POLLIN)) break;
        // A refused peer that sent its request or hung up is done with us.
        for (std::size_t i = fds.size(); i-- > 2;)
            if (fds[i].revents != 0) CloseRefused(i - 2);
        if (fds[0].revents & POLLIN) Accept();
    }
    // Stop taking clients first: one that connects now is refused at once
    // rather than left waiting.
    StopListening(path_, listenFd_, lockFd_);
    listenFd_ = lockFd_ = -1;
    while (!refused_.empty()) CloseRefused(refused_.size() - 1);
    std::lock_guard lock(mutex_);
    // Shutting down every socket first makes each thread's blocking recv() return 0, so every
    // Serve() ends. Each join comes before the close, so a thread never uses a closed or reused fd
    // number.
    for (Client& c : clients_) ::shutdown(c.fd, SHUT_RDWR);
    for (Client& c : clients_) {
        if (c.thread.joinable()) c.thread.join();
        ::close(c.fd);
    }
    clients_.clear();
}

void ProxyServer::Accept() {
    // The listening socket is non-blocking, so a peer that already left gives -1 here instead of a
    // wait.
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    uid_t peer = 0;
    // When PeerUid fails, peer stays 0, and the refusal logs user 0.
    if (!PeerUid(fd, peer) || peer != ::getuid()) {
        Refuse(fd, peer);
        return;
    }
    std::lock_guard lock(mutex_);
    ReapFinished();
    // A std::list keeps the Client's address stable while others are added or erased, and the
    // thread holds a reference to it. Because reaping needs the lock, no join can see the thread
    // field before it is assigned.
    Client& c = clients_.emplace_back();
    c.fd = fd;
    c.thread = std::thread([this, &c] { Serve(c); });
}

void ProxyServer::Refuse(int fd, uid_t peer) {
    log_.Printf("KvsUpx: refused a client of user %u\n", static_cast<unsigned>(peer));
    // MSG_DONTWAIT keeps a full buffer from stalling the loop, MSG_NOSIGNAL avoids SIGPIPE from a
    // peer that is gone, and SHUT_WR sends end-of-file after the answer.
    const auto answer = EncodeAnswerFrame(ProxyError::AccessDenied, {}, {}, {});
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    // Closing with the peer's request unread would reset the connection
    // before the peer reads the refusal: keep it for a moment, without ever
    // waiting for it here.
    if (refused_.size() >= kMaxRefused) CloseRefused(0);
    refused_.push_back({fd, std::chrono::steady_clock::now() + kRefusalLinger});
}

void ProxyServer::CloseRefused(std::size_t index) {
    std::uint8_t discard[64];
    // Reads whatever the peer sent, without waiting, until it hangs up (0) or nothing is left
    // (-1).
    while (::recv(refused_[index].fd, discard, sizeof discard, MSG_DONTWAIT | MSG_TRUNC) > 0) {
    }
    ::close(refused_[index].fd);
    refused_.erase(refused_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ProxyServer::ReapFinished() {
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (it->done) {
            // done is set as Serve()'s last step, so this join returns at once.
            it->thread.join();
            ::close(it->fd);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void ProxyServer::Serve(Client& client) {
    // One session per connection, so its device contexts end when the connection ends.
    ProxySession session(backend_, log_, urbTimeout_);
    // One byte more than kMaxFrameSize, so that a larger frame gives an n above the limit and is
    // refused instead of being taken as a valid one. Each recv() is taken as one whole frame.
    std::vector<std::uint8_t> frame(kMaxFrameSize + 1);
    for (;;) {
        const ssize_t n = ::recv(client.fd, frame.data(), frame.size(), MSG_TRUNC);
        if (n < 0 && errno == EINTR) continue;
        // 0 means the peer hung up; any other error ends this client as well.
        if (n <= 0) break;
        std::vector<std::uint8_t> answer;
        if (static_cast<std::size_t>(n) > kMaxFrameSize) {
            log_.Printf("KvsUpx: refused a request: frame of %zd bytes\n", n);
            answer = EncodeAnswerFrame(ProxyError::InvalidParameter, {}, {}, {});
        } else {
            answer = session.Handle(std::span<const std::uint8_t>(frame.data(), static_cast<std::size_t>(n)));
        }
        if (::send(client.fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
    }
    // Lets ReapFinished() join this thread and close its socket.
    client.done = true;
}

}  // namespace ovra::proxy
