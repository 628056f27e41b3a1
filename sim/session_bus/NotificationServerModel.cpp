/*
 * Plays the notification server on a bus: Notify calls arrive through OnNotify, which stores the
 * application, summary and body and answers with an id. WaitFor blocks until enough notices have
 * arrived, woken by Record. The served name lives in bus_, which the destructor drops before
 * anything else.
 */
#include "sim/session_bus/NotificationServerModel.h"

namespace ovra::sim {
namespace {

constexpr const char* kServerXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "</interface></node>";

}  // namespace

// Notify(app, replaces, icon, summary, body, actions, hints, timeout) -> id.
void NotificationServerModel::OnNotify(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    // Actions, hints and timeout are skipped with null targets; app, summary and body point into
    // parameters and are copied when the Shown is built.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                  nullptr);
    static_cast<NotificationServerModel*>(data)->Record({app, summary, body});
    // Every notice gets id 1 and replaces is not looked at, so a replacement is recorded as a new
    // notice.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
}

NotificationServerModel::NotificationServerModel() = default;

// Reset explicitly because bus_, declared first, would otherwise be destroyed last, after the
// mutex and list its callbacks write into.
NotificationServerModel::~NotificationServerModel() { bus_.reset(); }

std::unique_ptr<NotificationServerModel> NotificationServerModel::Start(const std::string& busAddress,
                                                                        std::string* error) {
    std::unique_ptr<NotificationServerModel> model(new NotificationServerModel());
    static const GDBusInterfaceVTable vtable = {&NotificationServerModel::OnNotify, nullptr, nullptr, {}};
    model->bus_ = ServedName::Start(busAddress,
                                    {"org.freedesktop.Notifications", "/org/freedesktop/Notifications", kServerXml,
                                     &vtable, model.get()},
                                    error);
    if (!model->bus_) return nullptr;
    return model;
}

void NotificationServerModel::Record(Shown shown) {
    {
        std::lock_guard lock(mutex_);
        shown_.push_back(std::move(shown));
    }
    // Notified after the lock is released, so woken waiters can take it at once.
    changed_.notify_all();
}

bool NotificationServerModel::WaitFor(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Counts all notices since Start, so waiting for one more means asking for the current count
    // plus one.
    return changed_.wait_for(lock, limit, [&] { return shown_.size() >= count; });
}

std::vector<NotificationServerModel::Shown> NotificationServerModel::Notices() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

}  // namespace ovra::sim
