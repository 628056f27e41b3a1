#pragma once
// PowerEvents on logind (GDBus) and the termination signals.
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
// Signals are accepted only from the bus name's owner, so another program on
// the bus cannot fake a sleep.

#include <gio/gio.h>

#include <string>

#include "platform/PowerEvents.h"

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

    static void OnBusSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                            GVariant* parameters, gpointer self);
    static gboolean OnTerminationSignal(gpointer self);

    std::string busAddress_;
    std::string who_;
    PowerEventHandler* handler_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    guint subscription_ = 0;
    GSource* signalSources_[3] = {};
    int inhibitorFd_ = -1;
    bool shutdownAnnounced_ = false;
};

}  // namespace ovra
