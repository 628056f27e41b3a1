#include "platform/linux/power/LogindPowerEvents.h"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

namespace ovra {
namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
// Our inhibitor call must not hang start-up or a resume when logind is slow.
constexpr int kCallTimeoutMs = 2000;

GMainContext* OwningContext() {
    GMainContext* context = g_main_context_get_thread_default();
    return context ? context : g_main_context_default();
}

}  // namespace

LogindPowerEvents::LogindPowerEvents(std::string busAddress, std::string who)
    : busAddress_(std::move(busAddress)), who_(std::move(who)) {}

LogindPowerEvents::~LogindPowerEvents() { Stop(); }

bool LogindPowerEvents::Start(PowerEventHandler& handler) {
    Stop();
    handler_ = &handler;
    // Session end by signal works without any bus.
    WatchTerminationSignal(SIGTERM);
    WatchTerminationSignal(SIGINT);
    WatchTerminationSignal(SIGHUP);

    GError* error = nullptr;
    connection_ = busAddress_.empty()
                      ? g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error)
                      : g_dbus_connection_new_for_address_sync(
                            busAddress_.c_str(),
                            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                            nullptr, nullptr, &error);
    if (!connection_) {
        g_clear_error(&error);
        return false;
    }
    // Dispatched on the thread-default context of this (the owning) thread.
    subscription_ = g_dbus_connection_signal_subscribe(connection_, kLogindName, kManagerInterface, nullptr,
                                                       kLogindPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       &LogindPowerEvents::OnBusSignal, this, nullptr);
    return TakeInhibitor();
}

void LogindPowerEvents::Stop() {
    for (auto& source : signalSources_) {
        if (!source) continue;
        g_source_destroy(source);
        g_source_unref(source);
        source = nullptr;
    }
    if (connection_) {
        if (subscription_) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
        subscription_ = 0;
        g_object_unref(connection_);
        connection_ = nullptr;
    }
    ReleaseInhibitor();
    handler_ = nullptr;
    shutdownAnnounced_ = false;
}

bool LogindPowerEvents::TakeInhibitor() {
    if (!connection_ || inhibitorFd_ >= 0) return inhibitorFd_ >= 0;
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection_, kLogindName, kLogindPath, kManagerInterface, "Inhibit",
        g_variant_new("(ssss)", "sleep:shutdown", who_.c_str(), "Parking the lighting before sleep", "delay"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    if (fds) {
        inhibitorFd_ = g_unix_fd_list_get(fds, index, nullptr);
        g_object_unref(fds);
    }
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
        handler_->OnSuspend();
        ReleaseInhibitor();
    } else {
        TakeInhibitor();
        handler_->OnResume();
    }
}

void LogindPowerEvents::OnPrepareForShutdown(bool shuttingDown) {
    if (!handler_) return;
    if (shuttingDown) {
        shutdownAnnounced_ = true;
        handler_->OnSessionEnd();
        ReleaseInhibitor();
    } else if (shutdownAnnounced_) {
        shutdownAnnounced_ = false;
        TakeInhibitor();
        handler_->OnSessionEndCancelled();
    }
}

void LogindPowerEvents::OnBusSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                    GVariant* parameters, gpointer data) {
    auto* self = static_cast<LogindPowerEvents*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean value = FALSE;
    g_variant_get(parameters, "(b)", &value);
    if (g_strcmp0(signal, "PrepareForSleep") == 0) self->OnPrepareForSleep(value);
    else if (g_strcmp0(signal, "PrepareForShutdown") == 0) self->OnPrepareForShutdown(value);
}

void LogindPowerEvents::WatchTerminationSignal(int signal) {
    GSource* source = g_unix_signal_source_new(signal);
    g_source_set_callback(source, &LogindPowerEvents::OnTerminationSignal, this, nullptr);
    g_source_attach(source, OwningContext());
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
    return G_SOURCE_CONTINUE;
}

}  // namespace ovra
