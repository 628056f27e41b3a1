#pragma once
// The desktop's notification server ("org.freedesktop.Notifications") played
// on a private bus: it records every notice it is asked to show.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/session_bus/ServedName.h"

namespace ovra::sim {

class NotificationServerModel {
public:
    struct Shown {
        std::string app, summary, body;
    };

    // Owns the name on the bus at `busAddress`. Null with `error` filled on failure.
    static std::unique_ptr<NotificationServerModel> Start(const std::string& busAddress, std::string* error);
    ~NotificationServerModel();
    NotificationServerModel(const NotificationServerModel&) = delete;
    NotificationServerModel& operator=(const NotificationServerModel&) = delete;

    // Waits until at least `count` notices were shown, at most `limit`.
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit) const;
    std::vector<Shown> Notices() const;

private:
    NotificationServerModel();
    void Record(Shown shown);
    static void OnNotify(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

    std::unique_ptr<ServedName> bus_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Shown> shown_;
};

}  // namespace ovra::sim
