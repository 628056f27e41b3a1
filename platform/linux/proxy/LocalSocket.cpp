/*
 * Builds the per-user Unix socket endpoints. UserRuntimeFolder picks an owner-only folder, and
 * ChannelSocketPath turns a channel device name and an instance into a socket file path inside it.
 * ListenAt and ConnectTo open the two SOCK_SEQPACKET ends, and PeerUid lets either side read the
 * other's user id. ListenAt keeps an exclusive flock on "<path>.lock" while it serves, and
 * StopListening needs that lock descriptor to remove the socket file and give the name up.
 * ListenAt and ConnectTo report failure as -1 with errno from the failing call.
 */
#include "platform/linux/proxy/LocalSocket.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ovra::proxy {

namespace {

// A folder only this user may use: a real directory (no link), owned by the
// user, with no rights for group or others.
bool IsOwnerOnlyFolder(const std::string& path) {
    // lstat examines a symbolic link itself rather than its target, so a link to a private folder
    // fails S_ISDIR.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Fills a zeroed address and returns a length that counts the path plus its terminating zero byte.
// For example, "/run/a.sock" (11 bytes) gives offsetof(sun_path) + 12. A path of sizeof sun_path
// bytes or more is refused, so the zero from the memset always follows the copied path; an empty
// path is refused as well.
bool Address(const std::string& path, sockaddr_un& a, socklen_t& length) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof a.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(a.sun_path, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// close may overwrite errno, so the caller's errno is saved and restored around it. The function
// always returns -1, so callers can return its result directly.
int Fail(int fd) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    errno = e;
    return -1;
}

}  // namespace

std::string UserRuntimeFolder() {
    if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && *d == '/' && IsOwnerOnlyFolder(d)) return d;
    const std::string fallback = "/tmp/ovra-runtime-" + std::to_string(::geteuid());
    // EEXIST is not an error here: an existing folder is then judged by the same owner-only check,
    // which rejects one owned by another user or open to group or others.
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return IsOwnerOnlyFolder(fallback) ? fallback : std::string();
}

int ListenAt(const std::string& path, int* lockFd) {
    sockaddr_un a;
    socklen_t length = 0;
    if (!Address(path, a, length)) return -1;
    // O_NOFOLLOW makes a symbolic link at the lock name fail instead of being followed. O_CREAT
    // lets the first server create the file with mode 0600.
    const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return -1;
    // LOCK_NB makes a second server fail at once instead of waiting. EWOULDBLOCK, meaning another
    // process holds the lock, becomes EADDRINUSE.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        errno = errno == EWOULDBLOCK ? EADDRINUSE : errno;
        return -1;
    }
    // We hold the name: whatever socket file is there was left by a server
    // that died.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(lock);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(lock);
    // chmod after bind narrows the new socket file to the owner. If any step fails, the socket,
    // its file and the lock are all undone, and the first failure's errno is restored after the
    // cleanup calls.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
        ::listen(fd, 16) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(path.c_str());
        ::close(lock);
        errno = e;
        return -1;
    }
    *lockFd = lock;
    return fd;
}

// The file is unlinked only when a lock descriptor is given, so a caller that never won the lock
// cannot remove a live server's socket. The file is unlinked before the lock is closed, so no new
// server can take the name while the old file is still there.
void StopListening(const std::string& path, int listenFd, int lockFd) {
    if (listenFd >= 0) ::close(listenFd);
    if (lockFd >= 0) {
        ::unlink(path.c_str());
        ::close(lockFd);
    }
}

int ConnectTo(const std::string& path) {
    sockaddr_un a;
    socklen_t length = 0;
    if (!Address(path, a, length)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int r;
    // A signal during connect gives EINTR, and the call is repeated on the same socket.
    do {
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), length);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? fd : Fail(fd);
}

bool PeerUid(int fd, uid_t& uid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED reports the peer's credentials from when the connection was made. A reply of any
    // other size counts as unknown.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    uid = cred.uid;
    return true;
}

std::string ChannelSocketPath(std::string_view deviceName, const std::string& instance) {
    constexpr std::string_view kDevicePrefix = "\\\\.\\";
    // Only names that start with the prefix and have something after it are accepted; the rest
    // becomes the file name.
    if (!deviceName.starts_with(kDevicePrefix) || deviceName.size() == kDevicePrefix.size()) return {};
    const std::string device(deviceName.substr(kDevicePrefix.size()));
    // A '/' in the device or the instance is refused, so neither can reach outside the runtime
    // folder. An empty instance is not refused and gives "<device>-.sock".
    if (device.find('/') != std::string::npos || instance.find('/') != std::string::npos) return {};
    const std::string folder = UserRuntimeFolder();
    if (folder.empty()) return {};
    return folder + "/" + device + (instance == "default" ? "" : "-" + instance) + ".sock";
}

std::string ProxyInstanceFromEnvironment() {
    const char* v = std::getenv("OVRA_PROXY_INSTANCE");
    // An empty OVRA_PROXY_INSTANCE counts as unset.
    return v && *v ? std::string(v) : std::string("default");
}

}  // namespace ovra::proxy
