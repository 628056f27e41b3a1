/*
 * Wraps a private libdbus connection and, once attached, drives it from a GLib main context. Adopt
 * turns the result of an open into an owned object or an error string. AttachToThreadLoop
 * registers static callbacks that turn each libdbus watch and timeout into a GLib source. Each
 * source is stored as that watch's or timeout's data so that removal can find it. An idle source
 * dispatches queued messages whenever libdbus reports data remaining. The destructor unregisters
 * these callbacks before it closes the connection.
 */
#include "platform/linux/message_bus/BusConnection.h"

#include <glib-unix.h>

namespace ovra {
namespace {

struct WatchLink {
    BusConnection* connection;
    DBusWatch* watch;
};

std::string Describe(const DBusError& error) {
    if (!dbus_error_is_set(&error)) return "unknown error";
    return std::string(error.name ? error.name : "") + ": " + (error.message ? error.message : "");
}

}  // namespace

std::unique_ptr<BusConnection> BusConnection::Adopt(DBusConnection* connection, DBusError& dbusError,
                                                    std::string* error) {
    // A null connection means the open failed. The error text is copied out if the caller asked
    // for it, and dbusError is freed here because the openers leave that to this method.
    if (!connection) {
        if (error) *error = Describe(dbusError);
        dbus_error_free(&dbusError);
        return nullptr;
    }
    // A bus that goes away must not end the program (libdbus's default for
    // the system and session bus).
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return std::unique_ptr<BusConnection>(new BusConnection(connection));
}

std::unique_ptr<BusConnection> BusConnection::OpenSystem(const std::string& address, std::string* error) {
    if (!address.empty()) return Open(address, error);
    // Makes libdbus lock its shared data for use from several threads; calling it more than once
    // is harmless, so each opener does it.
    dbus_threads_init_default();
    DBusError dbusError;
    dbus_error_init(&dbusError);
    return Adopt(dbus_bus_get_private(DBUS_BUS_SYSTEM, &dbusError), dbusError, error);
}

std::unique_ptr<BusConnection> BusConnection::Open(const std::string& address, std::string* error) {
    dbus_threads_init_default();
    DBusError dbusError;
    dbus_error_init(&dbusError);
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &dbusError);
    // A connection opened by address must register with the bus before it can be used as a bus
    // client. If registration fails, the connection is closed and released, and the error travels
    // on in dbusError.
    if (connection && !dbus_bus_register(connection, &dbusError)) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        connection = nullptr;
    }
    return Adopt(connection, dbusError, error);
}

BusConnection::~BusConnection() {
    // Only an attached connection has callbacks and sources to undo. They go before the close, so
    // no GLib source can call into this object afterwards.
    if (context_) {
        // Null functions remove every watch and timeout source we added.
        dbus_connection_set_watch_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
        dbus_connection_set_timeout_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
        dbus_connection_set_dispatch_status_function(connection_, nullptr, nullptr, nullptr);
        // A pending idle dispatch points at this object, so it is destroyed rather than left to
        // run after deletion.
        if (dispatchSource_) {
            g_source_destroy(dispatchSource_);
            g_source_unref(dispatchSource_);
        }
        g_main_context_unref(context_);
    }
    dbus_connection_close(connection_);  // private connections are closed by their owner
    dbus_connection_unref(connection_);
}

void BusConnection::AttachToThreadLoop() {
    if (context_) return;
    GMainContext* context = g_main_context_get_thread_default();
    // Uses the context pushed as this thread's default, else the global default. The reference is
    // dropped in the destructor.
    context_ = g_main_context_ref(context ? context : g_main_context_default());
    dbus_connection_set_dispatch_status_function(connection_, &BusConnection::OnDispatchStatus, this, nullptr);
    dbus_connection_set_watch_functions(connection_, &BusConnection::AddWatch, &BusConnection::RemoveWatch,
                                        &BusConnection::ToggleWatch, this, nullptr);
    dbus_connection_set_timeout_functions(connection_, &BusConnection::AddTimeout, &BusConnection::RemoveTimeout,
                                          &BusConnection::ToggleTimeout, this, nullptr);
    // Messages that arrived before (the registration's name notice) wait.
    ScheduleDispatch();
}

void BusConnection::PushWithoutWaiting() {
    // Timeout 0: write what the socket takes now, read what is there now.
    dbus_connection_read_write(connection_, 0);
    while (DBusMessage* message = dbus_connection_pop_message(connection_)) dbus_message_unref(message);
}

DBusMessage* BusConnection::Call(DBusMessage* call, int timeoutMs, std::string* error) const {
    DBusError dbusError;
    dbus_error_init(&dbusError);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, call, timeoutMs, &dbusError);
    if (!reply) {
        if (error) *error = Describe(dbusError);
        dbus_error_free(&dbusError);
    }
    return reply;
}

void BusConnection::ScheduleDispatch() {
    if (!context_ || dispatchSource_) return;
    // At most one idle source is pending, and it is made only while libdbus has messages waiting.
    if (dbus_connection_get_dispatch_status(connection_) != DBUS_DISPATCH_DATA_REMAINS) return;
    dispatchSource_ = g_idle_source_new();
    g_source_set_callback(
        dispatchSource_,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<BusConnection*>(data);
            g_source_unref(self->dispatchSource_);  // the running dispatch holds its own reference
            // Cleared before dispatching, so a status change during dispatch can schedule a new
            // source instead of being ignored.
            self->dispatchSource_ = nullptr;
            // Dispatches until nothing remains, so one idle run empties the queue.
            while (dbus_connection_dispatch(self->connection_) == DBUS_DISPATCH_DATA_REMAINS) {
            }
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(dispatchSource_, context_);
}

void BusConnection::OnDispatchStatus(DBusConnection*, DBusDispatchStatus status, void* self) {
    if (status == DBUS_DISPATCH_DATA_REMAINS) static_cast<BusConnection*>(self)->ScheduleDispatch();
}

dbus_bool_t BusConnection::AddWatch(DBusWatch* watch, void* data) {
    auto* self = static_cast<BusConnection*>(data);
    // A disabled watch gets no source and no data; ToggleWatch adds one when libdbus enables the
    // watch.
    if (!dbus_watch_get_enabled(watch)) return TRUE;
    const unsigned flags = dbus_watch_get_flags(watch);
    // Error and hangup are always watched so that a broken socket reaches libdbus. For example,
    // READABLE alone gives G_IO_IN | G_IO_ERR | G_IO_HUP.
    int condition = G_IO_ERR | G_IO_HUP;
    if (flags & DBUS_WATCH_READABLE) condition |= G_IO_IN;
    if (flags & DBUS_WATCH_WRITABLE) condition |= G_IO_OUT;
    GSource* source = g_unix_fd_source_new(dbus_watch_get_unix_fd(watch), static_cast<GIOCondition>(condition));
    GUnixFDSourceFunc onReady = [](gint, GIOCondition ready, gpointer link) -> gboolean {
        auto* watchLink = static_cast<WatchLink*>(link);
        unsigned happened = 0;
        if (ready & G_IO_IN) happened |= DBUS_WATCH_READABLE;
        if (ready & G_IO_OUT) happened |= DBUS_WATCH_WRITABLE;
        if (ready & G_IO_ERR) happened |= DBUS_WATCH_ERROR;
        if (ready & G_IO_HUP) happened |= DBUS_WATCH_HANGUP;
        // The connection is read from the link first, because handling the watch may destroy this
        // source and with it the link.
        BusConnection* connection = watchLink->connection;
        dbus_watch_handle(watchLink->watch, happened);  // may remove this very source
        // Reading may have queued messages, so a dispatch is scheduled if data now remains.
        connection->ScheduleDispatch();
        return G_SOURCE_CONTINUE;
    };
    // The link lives exactly as long as the source, because GLib's destroy notify deletes it.
    g_source_set_callback(source, G_SOURCE_FUNC(onReady), new WatchLink{self, watch},
                          [](gpointer link) { delete static_cast<WatchLink*>(link); });
    g_source_attach(source, self->context_);
    // The reference from g_unix_fd_source_new is kept here and released by RemoveWatch.
    dbus_watch_set_data(watch, source, nullptr);
    return TRUE;
}

void BusConnection::RemoveWatch(DBusWatch* watch, void*) {
    auto* source = static_cast<GSource*>(dbus_watch_get_data(watch));
    if (!source) return;
    dbus_watch_set_data(watch, nullptr, nullptr);
    g_source_destroy(source);
    g_source_unref(source);
}

// A change of enabled state or flags is applied by rebuilding the source from the watch's current
// state.
void BusConnection::ToggleWatch(DBusWatch* watch, void* self) {
    RemoveWatch(watch, self);
    AddWatch(watch, self);
}

dbus_bool_t BusConnection::AddTimeout(DBusTimeout* timeout, void* data) {
    auto* self = static_cast<BusConnection*>(data);
    if (!dbus_timeout_get_enabled(timeout)) return TRUE;
    // The interval is in milliseconds, and the source fires again at that interval until
    // RemoveTimeout destroys it.
    GSource* source = g_timeout_source_new(static_cast<guint>(dbus_timeout_get_interval(timeout)));
    g_source_set_callback(
        source,
        [](gpointer dbusTimeout) -> gboolean {
            dbus_timeout_handle(static_cast<DBusTimeout*>(dbusTimeout));  // may remove this very source
            return G_SOURCE_CONTINUE;
        },
        timeout, nullptr);
    g_source_attach(source, self->context_);
    dbus_timeout_set_data(timeout, source, nullptr);
    return TRUE;
}

void BusConnection::RemoveTimeout(DBusTimeout* timeout, void*) {
    auto* source = static_cast<GSource*>(dbus_timeout_get_data(timeout));
    if (!source) return;
    dbus_timeout_set_data(timeout, nullptr, nullptr);
    g_source_destroy(source);
    g_source_unref(source);
}

void BusConnection::ToggleTimeout(DBusTimeout* timeout, void* self) {
    RemoveTimeout(timeout, self);
    AddTimeout(timeout, self);
}

}  // namespace ovra
