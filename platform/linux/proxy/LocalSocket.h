#pragma once
// Unix sockets (SOCK_SEQPACKET) of one user, as files in the user's own
// runtime folder: nobody else can enter the folder, so nobody else can reach
// a socket there or take its name first (unlike the abstract namespace,
// where anyone may bind any name). Both ends still check the other's user
// (SO_PEERCRED), which the kernel vouches for.

#include <string>
#include <string_view>
#include <sys/types.h>

namespace ovra::proxy {

// The user's private runtime folder: $XDG_RUNTIME_DIR when it is an
// owner-only folder of this user, else /tmp/ovra-runtime-<uid> (created
// owner-only). Empty when neither can be had (e.g. another user made the
// fallback folder first).
std::string UserRuntimeFolder();

// A listening socket at `path`. The name is held with a lock file next to
// it ("<path>.lock", kept open in `*lockFd` for as long as the socket
// serves), so a socket file that a dead server left behind is replaced, but
// a live server's is not: -1 with errno EADDRINUSE then. Other failures: -1
// with errno set.
int ListenAt(const std::string& path, int* lockFd);
// Gives the name up: removes the socket file, then releases the lock.
void StopListening(const std::string& path, int listenFd, int lockFd);
// A connected socket; -1 with errno set (ENOENT or ECONNREFUSED: nobody
// serves it).
int ConnectTo(const std::string& path);
// The user id of the process on the other end; false when unknown.
bool PeerUid(int fd, uid_t& uid);

// Where the socket that serves the channel device `deviceName` ("\\.\KvsUpx")
// lives: "<runtime folder>/KvsUpx.sock", or "KvsUpx-<instance>.sock" for an
// instance other than "default" (tests, parallel setups). Empty for a name
// that is not a channel device name, or without a runtime folder.
std::string ChannelSocketPath(std::string_view deviceName, const std::string& instance);
// OVRA_PROXY_INSTANCE when set, else "default".
std::string ProxyInstanceFromEnvironment();

}  // namespace ovra::proxy
