#include "sim/session_bus/NotificationServerModel.h"

#include <gio/gio.h>

#include <future>
#include <thread>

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

// The bus side: a connection served by a main loop on a thread of its own.
struct NotificationServerModel::Bus {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* info = nullptr;
    std::thread thread;

    ~Bus() {
        if (thread.joinable()) {
            g_main_loop_quit(loop);
            thread.join();
        }
        if (connection) g_object_unref(connection);
        if (info) g_dbus_node_info_unref(info);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        const gchar *app, *icon, *summary, *body;
        guint32 replaces;
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr,
                      nullptr, nullptr);
        static_cast<NotificationServerModel*>(data)->Record({app, summary, body});
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    }
};

NotificationServerModel::NotificationServerModel() : bus_(std::make_unique<Bus>()) {}

NotificationServerModel::~NotificationServerModel() { bus_.reset(); }

std::unique_ptr<NotificationServerModel> NotificationServerModel::Start(const std::string& busAddress,
                                                                        std::string* error) {
    std::unique_ptr<NotificationServerModel> model(new NotificationServerModel());
    Bus& bus = *model->bus_;
    std::promise<std::string> started;
    bus.thread = std::thread([&bus, &started, &busAddress, self = model.get()] {
        g_main_context_push_thread_default(bus.context);
        GError* failure = nullptr;
        bus.connection = g_dbus_connection_new_for_address_sync(
            busAddress.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &failure);
        GVariant* owned = bus.connection
                              ? g_dbus_connection_call_sync(bus.connection, "org.freedesktop.DBus",
                                                            "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                            "RequestName",
                                                            g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &failure)
                              : nullptr;
        if (!owned) {
            started.set_value(failure ? failure->message : "no connection");
            g_clear_error(&failure);
            g_main_context_pop_thread_default(bus.context);
            return;
        }
        g_variant_unref(owned);
        bus.info = g_dbus_node_info_new_for_xml(kServerXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&Bus::OnCall, nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus.connection, "/org/freedesktop/Notifications", bus.info->interfaces[0],
                                          &vtable, self, nullptr, nullptr);
        started.set_value("");
        g_main_loop_run(bus.loop);
        g_main_context_pop_thread_default(bus.context);
    });
    const std::string failed = started.get_future().get();
    if (!failed.empty()) {
        if (error) *error = failed;
        return nullptr;
    }
    return model;
}

void NotificationServerModel::Record(Shown shown) {
    {
        std::lock_guard lock(mutex_);
        shown_.push_back(std::move(shown));
    }
    changed_.notify_all();
}

bool NotificationServerModel::WaitFor(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return shown_.size() >= count; });
}

std::vector<NotificationServerModel::Shown> NotificationServerModel::Notices() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

}  // namespace ovra::sim
