/*
 * Owns one well-known name on a bus and serves one object from a dedicated thread. Start launches
 * the thread, which makes the private context its default, connects, requests the name and
 * registers the object. It then reports back through a promise and runs the loop. Start blocks on
 * that promise, so it returns only once the name is owned or the attempt has failed. On failure
 * the half-built object is destroyed and the message reaches the caller.
 */
#include "sim/session_bus/ServedName.h"

#include <future>

namespace ovra::sim {

// The loop runs on a private context rather than the global default. The connection is created
// while that context is the thread default, so its method calls dispatch only on this object's
// thread.
ServedName::ServedName() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}

ServedName::~ServedName() {
    // Quitting first makes g_main_loop_run return so the join can finish. The connection is
    // released only after the join, so no handler runs against it.
    if (thread_.joinable()) {
        g_main_loop_quit(loop_);
        thread_.join();
    }
    if (connection_) g_object_unref(connection_);
    if (info_) g_dbus_node_info_unref(info_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

std::unique_ptr<ServedName> ServedName::Start(const std::string& busAddress, const Object& object,
                                              std::string* error) {
    std::unique_ptr<ServedName> served(new ServedName());
    ServedName& self = *served;
    std::promise<std::string> started;
    // The lambda refers to Start's locals by reference. Start waits on the promise before
    // returning, and the thread uses none of them after setting it.
    self.thread_ = std::thread([&self, &started, &busAddress, &object] {
        g_main_context_push_thread_default(self.context_);
        GError* failure = nullptr;
        self.connection_ = g_dbus_connection_new_for_address_sync(
            busAddress.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &failure);
        // Flag 4: fail at once rather than queue behind another owner.
        GVariant* owned = self.connection_
                              ? g_dbus_connection_call_sync(self.connection_, "org.freedesktop.DBus",
                                                            "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                            "RequestName", g_variant_new("(su)", object.name, 4u),
                                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &failure)
                              : nullptr;
        // The connection step and the RequestName step both end here on failure. The text is
        // GLib's message when one was set, and Start treats any non-empty text as failure.
        if (!owned) {
            started.set_value(failure ? failure->message : "no connection");
            g_clear_error(&failure);
            g_main_context_pop_thread_default(self.context_);
            return;
        }
        g_variant_unref(owned);
        self.info_ = g_dbus_node_info_new_for_xml(object.interfaceXml, nullptr);
        // Only the first interface described in the XML is registered.
        g_dbus_connection_register_object(self.connection_, object.path, self.info_->interfaces[0], object.vtable,
                                          object.data, nullptr, nullptr);
        // An empty string tells Start that the name is owned and the object is served.
        started.set_value({});
        g_main_loop_run(self.loop_);
        g_main_context_pop_thread_default(self.context_);
    });
    const std::string failed = started.get_future().get();
    if (!failed.empty()) {
        if (error) *error = failed;
        return nullptr;
    }
    return served;
}

}  // namespace ovra::sim
