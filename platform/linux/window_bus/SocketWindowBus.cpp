/*
 * Implements the window bus with one Unix seqpacket socket and one lock file per title in the
 * windows folder. CreateWindow takes a write lock on byte 0 of the title's lock file, binds and
 * listens on its socket, writes a random nonzero instance into the lock file, and hands both
 * descriptors to a SocketWindow, whose GLib sources accept connections and run the handler on the
 * creating thread's main context. FindWindow only probes that lock and reads the instance.
 * SendMessage and PostMessage each open one connection through Deliver and send one Request;
 * SendMessage then waits for one Reply. owners_, under ownersMutex_, maps each own window's
 * instance to its creating thread until the window's destructor calls Forget.
 */
#include "platform/linux/window_bus/SocketWindowBus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/window_bus/RuntimeFolder.h"
#include "platform/linux/window_bus/WindowWire.h"

namespace ovra {
namespace {

using namespace window_wire;

constexpr const char* kSocketSuffix = ".sock";
constexpr const char* kLockSuffix = ".lock";

// Fills `address` with `path`; false when the path does not fit.
bool SocketAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The test uses >= so that one byte stays free; memset has already zeroed the whole address,
    // so the copied path always ends in a NUL.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// The owner's lock covers byte 0 of the lock file; the instance number is
// written at offset 0 once the window listens (0 or absent: not ready).
flock LockByteZero(short type) {
    // Only byte 0 is locked, and through F_OFD_* calls, so the lock belongs to the open file
    // description and not to the process.
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return lock;
}

// Loops until getrandom fills all 8 bytes with a nonzero value, since FindWindow reads an instance
// of 0 as a window that is not ready.
std::uint64_t FreshInstance() {
    std::uint64_t instance = 0;
    while (instance == 0) {
        if (::getrandom(&instance, sizeof instance, 0) != sizeof instance) instance = 0;
    }
    return instance;
}

bool SameUser(int fd) {
    // SO_PEERCRED reports the uid of the process that connected; a failed query or a short answer
    // counts as another user.
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           length == sizeof credentials && credentials.uid == ::getuid();
}

GMainContext* OwningContext() {
    // The context the window's sources attach to; the SocketWindow constructor holds a reference
    // to it until its destructor drops it.
    GMainContext* context = g_main_context_get_thread_default();
    return context ? context : g_main_context_default();
}

// Waits for `events` on `fd` until `deadline`; false on time-out.
bool PollUntil(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // The time left is worked out again on each pass, so a poll cut short by EINTR does not
        // stretch the deadline; with a 250 ms bound interrupted after 100 ms, the retry waits
        // about 150 ms. A deadline already passed still gets one poll with timeout 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return true;  // let the caller's next call report it
    }
}

}  // namespace

// The listening side of one own window.
class SocketWindow final : public OwnWindow {
public:
    SocketWindow(SocketWindowBus& bus, WindowId id, WindowHandler& handler, int lockFd, int listenFd,
                 std::string socketPath)
        : bus_(bus), id_(std::move(id)), handler_(handler), lockFd_(lockFd), listenFd_(listenFd),
          socketPath_(std::move(socketPath)), context_(g_main_context_ref(OwningContext())) {
        // The callback's data is this and there is no destroy notify, so the source must be
        // destroyed before the window is freed, which the destructor does first.
        listenSource_ = g_unix_fd_source_new(listenFd_, G_IO_IN);
        g_source_set_callback(listenSource_, G_SOURCE_FUNC(&SocketWindow::OnListenReady), this, nullptr);
        g_source_attach(listenSource_, context_);
    }

    // Truncating first makes FindWindow read no instance while the lock is still held; unlinking
    // the socket then makes a new Deliver fail with ENOENT, which it reports as NotFound.
    ~SocketWindow() override {
        // Not findable any more before the socket goes: finders read the
        // instance only while the lock is held.
        if (::ftruncate(lockFd_, 0) != 0) {
            // The lock is dropped below anyway.
        }
        ::unlink(socketPath_.c_str());
        // The sources are destroyed before their descriptors are closed, so no callback runs on a
        // closed fd or on a freed window.
        g_source_destroy(listenSource_);
        g_source_unref(listenSource_);
        for (auto& [fd, source] : connections_) {
            g_source_destroy(source);
            g_source_unref(source);
            ::close(fd);  // a waiting sender sees the end: PeerGone
        }
        ::close(listenFd_);
        ::close(lockFd_);  // drops the title lock
        g_main_context_unref(context_);
        // Once the entry is gone, SendMessage from this thread to this instance is no longer
        // refused as WrongThread.
        bus_.Forget(id_.instance);
    }

    const WindowId& Id() const override { return id_; }

private:
    static gboolean OnListenReady(gint fd, GIOCondition, gpointer data) {
        auto* self = static_cast<SocketWindow*>(data);
        // One wakeup may cover several pending connections, so accept4 runs until it fails, which
        // on this non-blocking socket is EAGAIN once the backlog is empty.
        for (;;) {
            const int connection = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (connection < 0) break;
            // Only programs of the same user may talk to our windows.
            if (!SameUser(connection)) {
                ::close(connection);
                continue;
            }
            // HUP and ERR are watched too, so a peer that closes without sending still wakes this
            // source; recv then returns 0 and the connection is dropped.
            GSource* source = g_unix_fd_source_new(connection, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
            g_source_set_callback(source, G_SOURCE_FUNC(&SocketWindow::OnRequestReady), self, nullptr);
            g_source_attach(source, self->context_);
            self->connections_.emplace(connection, source);
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean OnRequestReady(gint fd, GIOCondition, gpointer data) {
        auto* self = static_cast<SocketWindow*>(data);
        Request request;
        // SOCK_SEQPACKET hands over one whole record per recv; a short one, a longer one cut to
        // sizeof request, or a wrong magic is not handled.
        const ssize_t got = ::recv(fd, &request, sizeof request, MSG_DONTWAIT);
        // EAGAIN or EINTR means nothing readable yet, so the source stays for a later wakeup.
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
        if (got == static_cast<ssize_t>(sizeof request) && request.magic == kRequestMagic) {
            self->Handle(fd, request);
        }
        // One request per connection; anything malformed just ends it.
        auto it = self->connections_.find(fd);
        // Dropping the map's reference and returning G_SOURCE_REMOVE lets GLib free the source, so
        // the destructor never touches it or closes this fd a second time.
        if (it != self->connections_.end()) {
            g_source_unref(it->second);
            self->connections_.erase(it);
        }
        ::close(fd);
        return G_SOURCE_REMOVE;
    }

    void Handle(int fd, const Request& request) {
        Reply reply;
        // An instance that does not match means the sender found an earlier window of this title;
        // the handler is not run, and for a Send the NotThisWindow reply becomes NotFound for the
        // sender.
        if (request.instance != id_.instance) {
            reply.status = ReplyStatus::NotThisWindow;
        } else {
            // Runs on the thread that iterates context_, the one that created the window.
            reply.result = handler_.OnMessage({request.id, request.wParam, request.lParam});
        }
        // Only Send gets a reply; MSG_DONTWAIT keeps a stalled sender from blocking this main
        // loop, and MSG_NOSIGNAL turns a sender that already left into an error instead of
        // SIGPIPE.
        if (request.kind == Kind::Send) ::send(fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    SocketWindowBus& bus_;
    WindowId id_;
    WindowHandler& handler_;
    int lockFd_;
    int listenFd_;
    std::string socketPath_;
    GMainContext* context_;
    GSource* listenSource_ = nullptr;
    std::unordered_map<int, GSource*> connections_;
};

// When the given folder and WindowFolder() are both empty, CreateWindow returns null with Failed
// and FindWindow finds nothing.
SocketWindowBus::SocketWindowBus(std::string folder) : folder_(folder.empty() ? WindowFolder() : std::move(folder)) {}

SocketWindowBus::~SocketWindowBus() = default;

std::string SocketWindowBus::PathOf(std::string_view title, const char* suffix) const {
    return folder_ + "/" + WindowFileStem(title) + suffix;
}

void SocketWindowBus::Forget(std::uint64_t instance) {
    std::lock_guard lock(ownersMutex_);
    owners_.erase(instance);
}

std::unique_ptr<OwnWindow> SocketWindowBus::CreateWindow(std::string_view title, WindowHandler& handler,
                                                         BusResult& result) {
    // Every early return below that sets nothing else reports Failed.
    result = BusResult::Failed;
    if (folder_.empty()) return nullptr;
    const std::string socketPath = PathOf(title, kSocketSuffix);
    sockaddr_un address;
    if (!SocketAddress(socketPath, address)) return nullptr;

    // O_NOFOLLOW refuses a symbolic link at the lock path; the lock file stays after the window
    // ends, and only its lock and content matter.
    const int lockFd = ::open(PathOf(title, kLockSuffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) return nullptr;
    flock lock = LockByteZero(F_WRLCK);
    // F_OFD_SETLK does not wait: EAGAIN or EACCES means another open of the file holds the title,
    // even one made by this same process, which gives TitleTaken.
    if (::fcntl(lockFd, F_OFD_SETLK, &lock) != 0) {
        result = (errno == EAGAIN || errno == EACCES) ? BusResult::TitleTaken : BusResult::Failed;
        ::close(lockFd);
        return nullptr;
    }
    // We hold the title: a socket file left there belongs to a dead window.
    ::unlink(socketPath.c_str());
    // The stale socket file was unlinked first because bind fails while a file exists at the path.
    const int listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(listenFd, 16) != 0) {
        if (listenFd >= 0) ::close(listenFd);
        ::unlink(socketPath.c_str());
        ::close(lockFd);
        return nullptr;
    }
    // The instance is written only after listen succeeds, so a finder that reads a nonzero
    // instance always finds a socket that takes connections; ftruncate drops whatever a former
    // owner left there.
    WindowId id{std::string(title), FreshInstance()};
    if (::ftruncate(lockFd, 0) != 0 || ::pwrite(lockFd, &id.instance, sizeof id.instance, 0) != sizeof id.instance) {
        ::close(listenFd);
        ::unlink(socketPath.c_str());
        ::close(lockFd);
        return nullptr;
    }
    {
        std::lock_guard guard(ownersMutex_);
        // Recorded before the window is returned, so a SendMessage to it from this thread is
        // refused from the start.
        owners_[id.instance] = std::this_thread::get_id();
    }
    result = BusResult::Ok;
    // The SocketWindow takes over both descriptors and closes them in its destructor.
    return std::make_unique<SocketWindow>(*this, std::move(id), handler, lockFd, listenFd, socketPath);
}

std::optional<WindowId> SocketWindowBus::FindWindow(std::string_view title) {
    if (folder_.empty()) return std::nullopt;
    const int fd = ::open(PathOf(title, kLockSuffix).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    // Only asks whether an owner holds the lock; taking it, even shared,
    // could make a window that is just being created fail.
    flock probe = LockByteZero(F_WRLCK);
    std::uint64_t instance = 0;
    // F_OFD_GETLK reports a conflicting lock from any other open description, this process's own
    // windows included; F_UNLCK in the answer means no live owner.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    // A short read, as from a file truncated by a window being created or destroyed, leaves the
    // instance 0, so nothing is found.
    if (held && ::pread(fd, &instance, sizeof instance, 0) != sizeof instance) instance = 0;
    ::close(fd);
    if (!held || instance == 0) return std::nullopt;
    return WindowId{std::string(title), instance};
}

namespace {

Request MakeRequest(Kind kind, const WindowId& window, const WindowMessage& message) {
    // magic and reserved keep the defaults of Request.
    Request request;
    request.kind = kind;
    request.instance = window.instance;
    request.id = message.id;
    request.wParam = message.wParam;
    request.lParam = message.lParam;
    return request;
}

// Connects to the window's socket and sends the request; -1 with `result` set
// on failure.
int Deliver(const std::string& socketPath, const Request& request, BusResult& result) {
    sockaddr_un address;
    result = BusResult::Failed;
    if (!SocketAddress(socketPath, address)) return -1;
    // The socket is blocking, so connect and send may wait; only the wait for a reply has a
    // deadline.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int connected;
    do {
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    // ENOENT means no socket file; ECONNREFUSED means the file is there but nothing listens on it,
    // as after a crash.
    if (connected != 0) {
        // No socket, or nobody listens on it any more: the window is gone.
        result = (errno == ENOENT || errno == ECONNREFUSED) ? BusResult::NotFound : BusResult::Failed;
        ::close(fd);
        return -1;
    }
    // MSG_NOSIGNAL turns a window that closed meanwhile into EPIPE instead of SIGPIPE.
    if (::send(fd, &request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
        result = (errno == EPIPE || errno == ECONNRESET) ? BusResult::PeerGone : BusResult::Failed;
        ::close(fd);
        return -1;
    }
    result = BusResult::Ok;
    return fd;
}

}  // namespace

BusResult SocketWindowBus::SendMessage(const WindowId& window, const WindowMessage& message,
                                       std::chrono::milliseconds bound, std::int64_t* handlerResult) {
    {
        // The handler of a window owned by this thread would need this thread's main loop, which
        // would sit blocked in PollUntil until the bound ran out, so the send is refused at once.
        std::lock_guard lock(ownersMutex_);
        auto owner = owners_.find(window.instance);
        if (owner != owners_.end() && owner->second == std::this_thread::get_id()) return BusResult::WrongThread;
    }
    // The deadline is taken before Deliver, so time spent connecting and sending is taken off the
    // wait for the reply.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    BusResult result;
    const int fd = Deliver(PathOf(window.title, kSocketSuffix), MakeRequest(Kind::Send, window, message), result);
    if (fd < 0) return result;
    // On Timeout the connection is closed; a handler that still runs later finds its reply send
    // failing quietly.
    if (!PollUntil(fd, POLLIN, deadline)) {
        ::close(fd);
        return BusResult::Timeout;
    }
    Reply reply;
    // recv returns 0 when the window closed the connection without replying.
    const ssize_t got = ::recv(fd, &reply, sizeof reply, MSG_DONTWAIT);
    ::close(fd);
    // The connection ended without an answer: the window's process died (or
    // the window was destroyed) with our message unhandled.
    if (got <= 0) return BusResult::PeerGone;
    if (got != static_cast<ssize_t>(sizeof reply) || reply.magic != kReplyMagic) return BusResult::Failed;
    if (reply.status == ReplyStatus::NotThisWindow) return BusResult::NotFound;
    if (handlerResult) *handlerResult = reply.result;
    return BusResult::Ok;
}

// No owner check here: nothing waits for the handler, so posting to a window of the calling thread
// is handled once that thread's loop runs.
BusResult SocketWindowBus::PostMessage(const WindowId& window, const WindowMessage& message) {
    BusResult result;
    const int fd = Deliver(PathOf(window.title, kSocketSuffix), MakeRequest(Kind::Post, window, message), result);
    if (fd >= 0) ::close(fd);  // queued in the socket; the window reads it when its loop runs
    return result;
}

}  // namespace ovra
