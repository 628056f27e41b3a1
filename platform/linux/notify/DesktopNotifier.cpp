#include "platform/linux/notify/DesktopNotifier.h"

#include <cstdlib>

namespace ovra {
namespace {

// How long the desktop shows the notice (ms); the server may choose.
constexpr gint32 kShowFor = 10000;

}  // namespace

DesktopNotifier::DesktopNotifier(DebugLog& log, std::string appName, std::string busAddress)
    : log_(log), appName_(std::move(appName)), busAddress_(std::move(busAddress)) {
    if (busAddress_.empty()) {
        const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (session) busAddress_ = session;
    }
}

DesktopNotifier::~DesktopNotifier() {
    if (connection_) {
        // Hands out what is still queued before the connection goes.
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
}

GDBusConnection* DesktopNotifier::Connection() {
    if (connectTried_) return connection_;
    connectTried_ = true;  // one try: a program without a session stays quiet
    if (busAddress_.empty()) return nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        busAddress_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    return connection_;
}

void DesktopNotifier::Notify(std::string_view text, std::string_view caption) {
    const std::string body(text), summary(caption);
    log_.Write(summary + ": " + body + "\n");

    std::lock_guard lock(mutex_);
    GDBusConnection* connection = Connection();
    if (!connection) return;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));  // critical: stays until seen
    // No reply is awaited: the call goes out on GDBus's own worker thread.
    g_dbus_connection_call(connection, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", appName_.c_str(), 0u, "dialog-error", summary.c_str(),
                                         body.c_str(), &actions, &hints, kShowFor),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

}  // namespace ovra
