#pragma once
// A private connection to a D-Bus message bus (libdbus). Private, so that it
// never shares state with another library of the process that talks to the
// same bus, and a bus that goes away never ends the program.
//
// Without AttachToThreadLoop the connection only sends (no incoming message
// is dispatched). Attached, incoming messages reach the filters on the GLib
// main context that was the calling thread's default, also those that a
// blocking call read while it waited for its reply.

#include <dbus/dbus.h>
#include <glib.h>

#include <memory>
#include <string>

namespace ovra {

class BusConnection {
public:
    // The system bus (logind), or the bus at `address` when it is not empty.
    static std::unique_ptr<BusConnection> OpenSystem(const std::string& address, std::string* error = nullptr);
    // The bus at `address` (a session bus address).
    static std::unique_ptr<BusConnection> Open(const std::string& address, std::string* error = nullptr);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    DBusConnection* Get() const { return connection_; }

    // Dispatches incoming messages on the calling thread's default GLib
    // context from now on, until the connection is destroyed (on that thread).
    void AttachToThreadLoop();

    // Sends what is queued without waiting for the bus, and drops what came
    // in (for a connection that only sends).
    void PushWithoutWaiting();

    // Calls a method and waits at most `timeoutMs` for its reply. Null with
    // `error` set on an error reply, a time-out or a lost connection.
    DBusMessage* Call(DBusMessage* call, int timeoutMs, std::string* error) const;

private:
    explicit BusConnection(DBusConnection* connection) : connection_(connection) {}
    static std::unique_ptr<BusConnection> Adopt(DBusConnection* connection, DBusError& dbusError,
                                                std::string* error);
    void ScheduleDispatch();

    static dbus_bool_t AddWatch(DBusWatch* watch, void* self);
    static void RemoveWatch(DBusWatch* watch, void* self);
    static void ToggleWatch(DBusWatch* watch, void* self);
    static dbus_bool_t AddTimeout(DBusTimeout* timeout, void* self);
    static void RemoveTimeout(DBusTimeout* timeout, void* self);
    static void ToggleTimeout(DBusTimeout* timeout, void* self);
    static void OnDispatchStatus(DBusConnection*, DBusDispatchStatus status, void* self);

    DBusConnection* connection_;
    GMainContext* context_ = nullptr;  // set while attached
    GSource* dispatchSource_ = nullptr;
};

}  // namespace ovra
