/*
 * Sends each notice to the debug log and, when a session bus address is known, also as a desktop
 * notification over D-Bus. Notify writes the log line first. Then, under the mutex, it opens the
 * bus connection on first use only, builds a Notify method call with NotifyCall, queues it and
 * pushes it out without waiting for a reply. The destructor flushes whatever is still queued.
 */
#include "platform/linux/notify/DesktopNotifier.h"

#include <dbus/dbus.h>

#include <cstdlib>

namespace ovra {
namespace {

// How long the desktop shows the notice (ms); the server may choose.
constexpr dbus_int32_t kShowFor = 10000;
// Critical: the notice stays until the user has seen it.
constexpr unsigned char kUrgencyCritical = 2;

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout).
DBusMessage* NotifyCall(const std::string& appName, const std::string& summary, const std::string& body) {
    // dbus_message_iter_append_basic takes the address of each value, so every string is passed
    // through a const char* variable.
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
    if (!call) return nullptr;
    const char* app = appName.c_str();
    const dbus_uint32_t replaces = 0;
    const char* icon = "dialog-error";
    const char* title = summary.c_str();
    const char* text = body.c_str();
    DBusMessageIter args, actions, hints, hint, value;
    dbus_message_iter_init_append(call, &args);
    const char* urgency = "urgency";
    // The arguments follow the Notify signature in order: an empty actions array, a hints
    // dictionary whose only entry is "urgency" holding a byte variant, and then the timeout. The
    // && chain stops at the first append or container call that fails.
    const bool built =
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app) &&
        dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) &&
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon) &&
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title) &&
        dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &text) &&
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions) &&
        dbus_message_iter_close_container(&args, &actions) &&
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) &&
        dbus_message_iter_open_container(&hints, DBUS_TYPE_DICT_ENTRY, nullptr, &hint) &&
        dbus_message_iter_append_basic(&hint, DBUS_TYPE_STRING, &urgency) &&
        dbus_message_iter_open_container(&hint, DBUS_TYPE_VARIANT, "y", &value) &&
        dbus_message_iter_append_basic(&value, DBUS_TYPE_BYTE, &kUrgencyCritical) &&
        dbus_message_iter_close_container(&hint, &value) && dbus_message_iter_close_container(&hints, &hint) &&
        dbus_message_iter_close_container(&args, &hints) &&
        dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &kShowFor);
    // A half-built message is dropped, and the caller then sends nothing.
    if (!built) {
        dbus_message_unref(call);
        return nullptr;
    }
    // Nobody waits for the answer, and no notification server is started for it.
    dbus_message_set_no_reply(call, TRUE);
    dbus_message_set_auto_start(call, FALSE);
    return call;
}

}  // namespace

DesktopNotifier::DesktopNotifier(DebugLog& log, std::string appName, std::string busAddress)
    : log_(log), appName_(std::move(appName)), busAddress_(std::move(busAddress)) {
    if (busAddress_.empty()) {
        const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // With neither an explicit address nor the variable, busAddress_ stays empty and
        // Connection never tries to connect, so notices go only to the log.
        if (session) busAddress_ = session;
    }
}

DesktopNotifier::~DesktopNotifier() {
    // Hands out what is still queued before the connection goes.
    if (connection_) dbus_connection_flush(connection_->Get());
}

BusConnection* DesktopNotifier::Connection() {
    if (connectTried_) return connection_.get();
    connectTried_ = true;  // one try: a program without a session stays quiet
    // A failed Open leaves connection_ null, and because connectTried_ is already set, later calls
    // do not retry.
    if (!busAddress_.empty()) connection_ = BusConnection::Open(busAddress_);
    return connection_.get();
}

void DesktopNotifier::Notify(std::string_view text, std::string_view caption) {
    const std::string body(text), summary(caption);
    // The line is logged before the lock and before any bus work, so a notice reaches the log even
    // when there is no bus.
    log_.Write(summary + ": " + body + "\n");

    std::lock_guard lock(mutex_);
    BusConnection* connection = Connection();
    if (!connection) return;
    DBusMessage* call = NotifyCall(appName_, summary, body);
    if (!call) return;
    // The serial is not asked for because no reply is awaited.
    dbus_connection_send(connection->Get(), call, nullptr);
    dbus_message_unref(call);
    connection->PushWithoutWaiting();
}

}  // namespace ovra
