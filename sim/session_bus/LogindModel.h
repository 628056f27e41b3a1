#pragma once
// logind's manager as the lighting service sees it, played on a private bus:
// it hands out inhibitor locks (a pipe whose far end it watches, as logind
// watches its fifo), announces sleep, wake-up and shutdown, and like logind
// lets a sleep wait for the delay locks only within a bound.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/session_bus/ServedName.h"

namespace ovra::sim {

class LogindModel {
public:
    using Clock = std::chrono::steady_clock;
    struct Inhibitor {
        std::string what, who, mode;
        Clock::time_point released{};  // when its holder let go (zero: still held)
    };

    // Owns "org.freedesktop.login1" on the bus at `busAddress`. Null with
    // `error` filled on failure.
    static std::unique_ptr<LogindModel> Start(const std::string& busAddress, std::string* error);
    ~LogindModel();
    LogindModel(const LogindModel&) = delete;
    LogindModel& operator=(const LogindModel&) = delete;

    // PrepareForSleep(true), then waits until no delay lock is held, at most
    // `bound`. False when a lock was still held at the bound.
    bool Suspend(std::chrono::milliseconds bound);
    void Resume();    // PrepareForSleep(false)
    void Shutdown();  // PrepareForShutdown(true)
    void Emit(const char* signal, bool value);

    std::vector<Inhibitor> Inhibitors() const;
    bool WaitReleased(std::size_t index, std::chrono::milliseconds limit) const;
    bool WaitForInhibitors(std::size_t count, std::chrono::milliseconds limit) const;

private:
    LogindModel();
    void Taken(std::size_t index, int readEnd);
    static void OnInhibit(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

    std::unique_ptr<ServedName> bus_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Inhibitor> inhibitors_;
    std::vector<std::thread> watchers_;
    int stopPipe_[2] = {-1, -1};  // ends the watchers of locks still held at the end
};

}  // namespace ovra::sim
