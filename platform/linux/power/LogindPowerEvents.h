#pragma once
// PowerEvents on logind (over a private D-Bus connection) and the termination
// signals.
//
// - Sleep: while running, the adapter holds a *delay* inhibitor lock on sleep
//   and shutdown, so logind waits for it before the machine sleeps.
//   PrepareForSleep(true) runs OnSuspend and then releases the lock, which lets
//   the sleep go on; PrepareForSleep(false) takes a new lock, then runs
//   OnResume. logind bounds a delay lock itself (a few seconds).
// - Session end: PrepareForShutdown(true) runs OnSessionEnd and releases the
//   lock; PrepareForShutdown(false) after it (the shutdown was called off)
//   takes a new lock and runs OnSessionEndCancelled. SIGTERM, SIGINT and
//   SIGHUP (the session's terminal went away) run OnTerminationSignal.
// Signals are accepted only from the current owner of logind's bus name, so
// another program on the bus cannot fake a sleep, not even by addressing the
// signal to us.
// Start and Stop run on the owning thread, whose GLib main loop dispatches the
// events; a handler must not call Stop from inside an event.

#include <dbus/dbus.h>
#include <glib.h>

#include <memory>
#include <string>

#include "platform/PowerEvents.h"
#include "platform/linux/message_bus/BusConnection.h"

namespace ovra {

class LogindPowerEvents final : public PowerEvents {
public:
    // `busAddress` empty: the system bus (where logind lives). `who` names the
    // program in its inhibitor lock, as the system's lock listing shows it.
    explicit LogindPowerEvents(std::string busAddress = {}, std::string who = "lumiserv");
    ~LogindPowerEvents() override;
    LogindPowerEvents(const LogindPowerEvents&) = delete;
    LogindPowerEvents& operator=(const LogindPowerEvents&) = delete;

    bool Start(PowerEventHandler& handler) override;
    void Stop() override;

    // Whether a delay lock is held right now (for tests and the log).
    bool HoldsInhibitor() const { return inhibitorFd_ >= 0; }

private:
    bool TakeInhibitor();
    void ReleaseInhibitor();
    void OnPrepareForSleep(bool sleeping);
    void OnPrepareForShutdown(bool shuttingDown);
    void WatchTerminationSignal(int signal);

    void WatchLogind();
    static DBusHandlerResult OnMessage(DBusConnection*, DBusMessage* message, void* self);
    static gboolean OnTerminationSignal(gpointer self);

    std::string busAddress_;
    std::string who_;
    PowerEventHandler* handler_ = nullptr;
    std::unique_ptr<BusConnection> bus_;
    std::string logindOwner_;  // unique name of logind on the bus; empty while nobody owns it
    GSource* signalSources_[3] = {};
    int inhibitorFd_ = -1;
    bool shutdownAnnounced_ = false;
};

}  // namespace ovra
