#pragma once
// One well-known name owned on a private bus, with one object behind it
// served by a GLib main loop on a thread of its own: what each played
// service (logind, the notification server) needs from the bus.

#include <gio/gio.h>

#include <memory>
#include <string>
#include <thread>

namespace ovra::sim {

class ServedName {
public:
    struct Object {
        const char* name;           // e.g. "org.freedesktop.login1"
        const char* path;           // where the object lives
        const char* interfaceXml;   // introspection of its one interface
        const GDBusInterfaceVTable* vtable;
        void* data;                 // handed to the vtable's calls
    };

    // Connects to the bus at `busAddress`, owns the name and serves the
    // object. Null with `error` filled on failure.
    static std::unique_ptr<ServedName> Start(const std::string& busAddress, const Object& object,
                                             std::string* error);
    // No call runs any more once this returns.
    ~ServedName();
    ServedName(const ServedName&) = delete;
    ServedName& operator=(const ServedName&) = delete;

    GDBusConnection* Connection() const { return connection_; }

private:
    ServedName();

    GMainContext* context_;
    GMainLoop* loop_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    std::thread thread_;
};

}  // namespace ovra::sim
