#pragma once
// Abstract-namespace Unix sockets (SOCK_SEQPACKET) of one user: names that
// need no file, vanish with their owner, and whose peers are identified by
// the kernel (SO_PEERCRED).

#include <string>
#include <string_view>
#include <sys/types.h>

namespace ovra::proxy {

// A listening socket bound to the abstract `name`; -1 with errno set
// (EADDRINUSE: somebody serves the name already).
int ListenAbstract(const std::string& name);
// A connected socket; -1 with errno set (ECONNREFUSED: nobody serves it).
int ConnectAbstract(const std::string& name);
// The user id of the process on the other end; false when unknown.
bool PeerUid(int fd, uid_t& uid);

// The abstract socket name that serves the channel device `deviceName`
// ("\\.\KvsUpx") for user `uid`: the user id is part of the name, and both
// ends check the other's credentials anyway (an abstract name can be taken by
// anyone). Empty for a name that is not a channel device name. `instance`
// separates independent setups (tests, parallel runs).
std::string ChannelSocketName(std::string_view deviceName, unsigned uid, const std::string& instance);
// OVRA_PROXY_INSTANCE when set, else "default".
std::string ProxyInstanceFromEnvironment();

}  // namespace ovra::proxy
