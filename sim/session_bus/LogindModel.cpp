/*
 * Plays logind's Manager on a bus: each Inhibit call records the lock and returns the write end of
 * a fresh pipe, while a thread per lock waits for that pipe to close and stamps the release time.
 * Suspend and the Wait methods block on one condition variable that these threads signal. A stop
 * pipe, closed by the destructor, wakes the threads of locks still held so they can be joined.
 */
#include "sim/session_bus/LogindModel.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

namespace ovra::sim {
namespace {

constexpr const char* kManagerXml =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
    "<signal name='PrepareForSleep'><arg type='b'/></signal>"
    "<signal name='PrepareForShutdown'><arg type='b'/></signal>"
    "</interface></node>";

}  // namespace

LogindModel::LogindModel() {
    // If the stop pipe cannot be made, both ends stay -1, which poll ignores.
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) stopPipe_[0] = stopPipe_[1] = -1;
}

LogindModel::~LogindModel() {
    // Dropped first so no Inhibit call can add a watcher while they are joined; by declaration
    // order the bus would otherwise go last.
    bus_.reset();  // no more calls
    // Closing the write end makes the read end readable in every watcher, which then exits.
    if (stopPipe_[1] >= 0) close(stopPipe_[1]);
    for (auto& watcher : watchers_) watcher.join();
    // Closed only after the joins, since the watchers poll it.
    if (stopPipe_[0] >= 0) close(stopPipe_[0]);
}

// Inhibit(what, who, why, mode) -> a descriptor whose closing ends the lock.
void LogindModel::OnInhibit(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* logind = static_cast<LogindModel*>(data);
    const gchar *what, *who, *why, *mode;
    // The strings point into parameters and are copied into the Inhibitor below; why is not kept.
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    int ends[2];
    if (pipe(ends) != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
        return;
    }
    std::size_t index;
    {
        std::lock_guard lock(logind->mutex_);
        // The index is the lock's position; the list only grows, so the index stays valid for the
        // watcher.
        index = logind->inhibitors_.size();
        logind->inhibitors_.push_back({what, who, mode, {}});
    }
    // The watcher starts before the reply, so a holder that closes at once is still seen.
    logind->Taken(index, ends[0]);
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes our write end
    // Handle 0 names the first descriptor in the list.
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
    g_object_unref(fds);
}

std::unique_ptr<LogindModel> LogindModel::Start(const std::string& busAddress, std::string* error) {
    std::unique_ptr<LogindModel> model(new LogindModel());
    static const GDBusInterfaceVTable vtable = {&LogindModel::OnInhibit, nullptr, nullptr, {}};
    std::string failure;
    model->bus_ = ServedName::Start(
        busAddress, {"org.freedesktop.login1", "/org/freedesktop/login1", kManagerXml, &vtable, model.get()},
        &failure);
    if (!model->bus_) {
        if (error) *error = "cannot play logind on the bus: " + failure;
        return nullptr;
    }
    return model;
}

void LogindModel::Taken(std::size_t index, int readEnd) {
    // The lock ends when every copy of the write end is closed.
    watchers_.emplace_back([this, index, readEnd] {
        pollfd entries[2] = {{readEnd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // Retries a poll that failed, for instance one cut short by a signal.
        while (poll(entries, 2, -1) < 0) {
        }
        close(readEnd);
        // Woken only by the stop pipe, the lock counts as still held; if both fired, the release
        // is recorded.
        if (entries[0].revents == 0) return;  // the model ends first
        std::lock_guard lock(mutex_);
        inhibitors_[index].released = Clock::now();
        changed_.notify_all();
    });
}

void LogindModel::Emit(const char* signal, bool value) {
    GError* failure = nullptr;
    g_dbus_connection_emit_signal(bus_->Connection(), nullptr, "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", signal, g_variant_new("(b)", value), &failure);
    g_clear_error(&failure);
    // Flushed so the signal is sent before Suspend starts waiting on it.
    g_dbus_connection_flush_sync(bus_->Connection(), nullptr, nullptr);
}

bool LogindModel::Suspend(std::chrono::milliseconds bound) {
    Emit("PrepareForSleep", true);
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
        for (const auto& inhibitor : inhibitors_)
            if (inhibitor.mode == "delay" && inhibitor.released == Clock::time_point{}) return false;
        return true;
    });
}

void LogindModel::Resume() { Emit("PrepareForSleep", false); }

void LogindModel::Shutdown() { Emit("PrepareForShutdown", true); }

std::vector<LogindModel::Inhibitor> LogindModel::Inhibitors() const {
    std::lock_guard lock(mutex_);
    return inhibitors_;
}

bool LogindModel::WaitReleased(std::size_t index, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        // False if no lock with that index was taken within the limit.
        return inhibitors_.size() > index && inhibitors_[index].released != Clock::time_point{};
    });
}

bool LogindModel::WaitForInhibitors(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Counts every lock taken, released ones included.
    return changed_.wait_for(lock, limit, [&] { return inhibitors_.size() >= count; });
}

}  // namespace ovra::sim
