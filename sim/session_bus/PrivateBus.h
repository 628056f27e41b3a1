#pragma once
// A private D-Bus daemon for tests, the system tests and devsim: a bus of its
// own (nothing of the machine's buses is touched), whose address the caller
// hands to the code under test, or exports as DBUS_SESSION_BUS_ADDRESS for the
// programs it starts. The daemon is a direct child and ends with this object.

#include <sys/types.h>

#include <memory>
#include <string>

namespace ovra::sim {

class PrivateBus {
public:
    // Starts `dbus-daemon --session` on a socket in a fresh temporary folder.
    // Null with `error` filled when it cannot be started.
    static std::unique_ptr<PrivateBus> Start(std::string* error);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& Address() const { return address_; }
    pid_t DaemonPid() const { return daemon_; }

private:
    PrivateBus() = default;

    std::string folder_;
    std::string address_;
    pid_t daemon_ = -1;
};

}  // namespace ovra::sim
