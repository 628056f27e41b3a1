/*
 * Turns logind's sleep and shutdown signals, and the process's termination signals, into calls on
 * a PowerEventHandler. Start stores the handler, attaches GLib sources for SIGTERM, SIGINT and
 * SIGHUP, and opens a system bus connection. It then installs OnMessage as a filter with match
 * rules, records logind's current owner and takes a delay inhibitor lock; Stop undoes all of it.
 * OnMessage tracks who owns logind's name and passes only that owner's signals to
 * OnPrepareForSleep and OnPrepareForShutdown. These run the handler and release or retake the lock
 * around it.
 */
#include "platform/linux/power/LogindPowerEvents.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace ovra {
namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kBusName = "org.freedesktop.DBus";
// Our inhibitor call must not hang start-up or a resume when logind is slow.
constexpr int kCallTimeoutMs = 2000;

// Uses the calling thread's default context when it has one, otherwise the global default context.
GMainContext* OwningContext() {
    GMainContext* context = g_main_context_get_thread_default();
    return context ? context : g_main_context_default();
}

// The unique name that owns `name` now; empty when nobody does.
std::string OwnerOf(const BusConnection& bus, const char* name) {
    DBusMessage* call = dbus_message_new_method_call(kBusName, "/org/freedesktop/DBus", kBusName, "GetNameOwner");
    if (!call) return {};
    dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    // An error, a missing reply or a reply without a string argument all leave the result empty.
    DBusMessage* reply = bus.Call(call, kCallTimeoutMs, nullptr);
    dbus_message_unref(call);
    if (!reply) return {};
    const char* owner = nullptr;
    std::string result;
    if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID) && owner) result = owner;
    dbus_message_unref(reply);
    return result;
}

bool ReadBoolean(DBusMessage* message, bool& value) {
    dbus_bool_t flag = FALSE;
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_BOOLEAN, &flag, DBUS_TYPE_INVALID)) return false;
    value = flag;
    return true;
}

}  // namespace

LogindPowerEvents::LogindPowerEvents(std::string busAddress, std::string who)
    : busAddress_(std::move(busAddress)), who_(std::move(who)) {}

LogindPowerEvents::~LogindPowerEvents() { Stop(); }

bool LogindPowerEvents::Start(PowerEventHandler& handler) {
    // Stopping first makes a second Start replace the earlier sources, filter and lock instead of
    // adding to them.
    Stop();
    handler_ = &handler;
    // Session end by signal works without any bus.
    WatchTerminationSignal(SIGTERM);
    WatchTerminationSignal(SIGINT);
    WatchTerminationSignal(SIGHUP);

    bus_ = BusConnection::OpenSystem(busAddress_);
    // Without a system bus Start reports false, but the termination-signal watches stay attached
    // and still reach the handler.
    if (!bus_) return false;
    WatchLogind();
    // The result says whether the delay lock was taken; the bus watch stays in place either way.
    return TakeInhibitor();
}

void LogindPowerEvents::WatchLogind() {
    DBusConnection* connection = bus_->Get();
    // `this` is the filter's user data, so the filter has to be removed before the object goes
    // away.
    dbus_connection_add_filter(connection, &LogindPowerEvents::OnMessage, this, nullptr);
    // The bus routes logind's signals to us, and tells us when logind's name
    // changes hands (logind restarted, or started after us).
    const std::string signals = std::string("type='signal',sender='") + kLogindName + "',interface='" +
                                kManagerInterface + "',path='" + kLogindPath + "'";
    const std::string owner = std::string("type='signal',sender='") + kBusName +
                              "',member='NameOwnerChanged',arg0='" + kLogindName + "'";
    dbus_bus_add_match(connection, signals.c_str(), nullptr);
    dbus_bus_add_match(connection, owner.c_str(), nullptr);
    // The owner is looked up after the match rules are added, so any later owner change arrives as
    // a NameOwnerChanged signal.
    logindOwner_ = OwnerOf(*bus_, kLogindName);
    bus_->AttachToThreadLoop();
}

void LogindPowerEvents::Stop() {
    for (auto& source : signalSources_) {
        if (!source) continue;
        g_source_destroy(source);
        g_source_unref(source);
        source = nullptr;
    }
    if (bus_) {
        // The filter is removed while the connection still exists, so no message dispatched later
        // reaches this object.
        dbus_connection_remove_filter(bus_->Get(), &LogindPowerEvents::OnMessage, this);
        bus_.reset();
    }
    logindOwner_.clear();
    ReleaseInhibitor();
    handler_ = nullptr;
    shutdownAnnounced_ = false;
}

bool LogindPowerEvents::TakeInhibitor() {
    if (!bus_ || inhibitorFd_ >= 0) return inhibitorFd_ >= 0;
    DBusMessage* call = dbus_message_new_method_call(kLogindName, kLogindPath, kManagerInterface, "Inhibit");
    if (!call) return false;
    const char* what = "sleep:shutdown";
    const char* who = who_.c_str();
    const char* why = "Parking the lighting before sleep";
    // In "delay" mode logind holds back the sleep or shutdown until the returned descriptor is
    // closed, within its own time bound.
    const char* mode = "delay";
    dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &why,
                             DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
    DBusMessage* reply = bus_->Call(call, kCallTimeoutMs, nullptr);
    dbus_message_unref(call);
    if (!reply) return false;
    int fd = -1;  // a descriptor of our own: closing it releases the lock
    if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID)) inhibitorFd_ = fd;
    dbus_message_unref(reply);
    return inhibitorFd_ >= 0;
}

void LogindPowerEvents::ReleaseInhibitor() {
    if (inhibitorFd_ < 0) return;
    ::close(inhibitorFd_);  // logind goes on with the sleep once every delay lock is gone
    inhibitorFd_ = -1;
}

void LogindPowerEvents::OnPrepareForSleep(bool sleeping) {
    if (!handler_) return;
    if (sleeping) {
        // The handler runs while the lock still holds logind back; only after that is the lock
        // closed so the sleep can go on.
        handler_->OnSuspend();
        ReleaseInhibitor();
    } else {
        // The new lock is taken before OnResume, so a sleep that begins during resume handling
        // again waits for this program.
        TakeInhibitor();
        handler_->OnResume();
    }
}

void LogindPowerEvents::OnPrepareForShutdown(bool shuttingDown) {
    if (!handler_) return;
    if (shuttingDown) {
        // Remembered so that a later PrepareForShutdown(false) counts as a cancelled shutdown; a
        // false without an earlier true is ignored.
        shutdownAnnounced_ = true;
        handler_->OnSessionEnd();
        ReleaseInhibitor();
    } else if (shutdownAnnounced_) {
        shutdownAnnounced_ = false;
        TakeInhibitor();
        handler_->OnSessionEndCancelled();
    }
}

DBusHandlerResult LogindPowerEvents::OnMessage(DBusConnection*, DBusMessage* message, void* data) {
    auto* self = static_cast<LogindPowerEvents*>(data);
    const char* sender = dbus_message_get_sender(message);
    if (!sender) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;

    if (dbus_message_is_signal(message, kBusName, "NameOwnerChanged") && std::strcmp(sender, kBusName) == 0) {
        const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
        if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner,
                                  DBUS_TYPE_STRING, &newOwner, DBUS_TYPE_INVALID) &&
            std::strcmp(name, kLogindName) == 0) {
            // `started` needs an empty previous owner; newOwner is an empty string when the name
            // was released.
            const bool started = self->logindOwner_.empty() && *newOwner;
            self->logindOwner_ = newOwner;
            // A logind that went away took our lock with it; one that came
            // (back) after us has none of ours yet.
            if (!*newOwner) self->ReleaseInhibitor();
            else if (started && self->handler_) self->TakeInhibitor();
        }
        // Every path returns NOT_YET_HANDLED, so other filters and handlers on the connection
        // still see the message.
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    // Only logind itself speaks for logind: the sender the bus stamped on the
    // message must be the name's owner, whoever the message was addressed to.
    if (self->logindOwner_.empty() || self->logindOwner_ != sender) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* path = dbus_message_get_path(message);
    if (!path || std::strcmp(path, kLogindPath) != 0) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    bool value = false;
    // A PrepareForSleep or PrepareForShutdown whose arguments are not a single boolean is ignored.
    if (dbus_message_is_signal(message, kManagerInterface, "PrepareForSleep") && ReadBoolean(message, value))
        self->OnPrepareForSleep(value);
    else if (dbus_message_is_signal(message, kManagerInterface, "PrepareForShutdown") && ReadBoolean(message, value))
        self->OnPrepareForShutdown(value);
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

void LogindPowerEvents::WatchTerminationSignal(int signal) {
    GSource* source = g_unix_signal_source_new(signal);
    g_source_set_callback(source, &LogindPowerEvents::OnTerminationSignal, this, nullptr);
    g_source_attach(source, OwningContext());
    // The first free slot of the three keeps the source for Stop; with no free slot, the new
    // source is destroyed at once.
    for (auto& slot : signalSources_) {
        if (!slot) {
            slot = source;
            return;
        }
    }
    g_source_destroy(source);
    g_source_unref(source);
}

gboolean LogindPowerEvents::OnTerminationSignal(gpointer data) {
    auto* self = static_cast<LogindPowerEvents*>(data);
    if (self->handler_) self->handler_->OnTerminationSignal();
    // G_SOURCE_CONTINUE keeps the watch attached, so each repeated signal calls the handler again.
    return G_SOURCE_CONTINUE;
}

}  // namespace ovra
