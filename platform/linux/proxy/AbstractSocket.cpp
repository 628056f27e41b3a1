/*
 * Creates, connects and inspects abstract-namespace Unix sequenced-packet sockets, and derives
 * their names. Address fills a sockaddr_un for both ListenAbstract and ConnectAbstract. On
 * failure, each of these closes the socket but keeps the failing call's errno for the caller.
 */
#include "platform/linux/proxy/AbstractSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>


namespace ovra::proxy {

namespace {
socklen_t Address(const std::string& name, sockaddr_un& a) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    // A name longer than sun_path minus the leading zero byte is cut to fit.
    const std::size_t n = std::min(name.size(), sizeof a.sun_path - 1);
    std::memcpy(a.sun_path + 1, name.data(), n);  // sun_path[0] = 0: abstract
    // The length covers the leading zero byte and the name with no terminator, because abstract
    // names are exact byte strings: with sun_path at offset 2, the name "ab" gives 2 + 1 + 2 = 5.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}
}  // namespace

int ListenAbstract(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a;
    const socklen_t len = Address(name, a);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 16) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int ConnectAbstract(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a;
    const socklen_t len = Address(name, a);
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), len);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool PeerUid(int fd, uid_t& uid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    uid = cred.uid;
    return true;
}

std::string ChannelSocketName(std::string_view deviceName, unsigned uid, const std::string& instance) {
    constexpr std::string_view kDevicePrefix = "\\\\.\\";
    // For the device name \\.\KvsUpx, uid 1000 and instance "default", the result is
    // "ovra-KvsUpx/1000/default"; the bare prefix or a name without it gives empty.
    if (!deviceName.starts_with(kDevicePrefix) || deviceName.size() == kDevicePrefix.size()) return {};
    const std::string_view device = deviceName.substr(kDevicePrefix.size());
    return "ovra-" + std::string(device) + "/" + std::to_string(uid) + "/" + instance;
}

std::string ProxyInstanceFromEnvironment() {
    const char* v = std::getenv("OVRA_PROXY_INSTANCE");
    // An empty variable counts as unset.
    return v && *v ? std::string(v) : std::string("default");
}

}  // namespace ovra::proxy
