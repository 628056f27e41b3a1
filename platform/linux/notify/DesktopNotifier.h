#pragma once
// Notifier for a program without a window (the lighting service): every
// notice is a log line, and where a desktop session bus exists also a desktop
// notification. Sending never waits for the notification server: a missing
// or hung server costs nothing but the notification.

#include <memory>
#include <mutex>
#include <string>

#include "platform/DebugLog.h"
#include "platform/Notifier.h"
#include "platform/linux/message_bus/BusConnection.h"

namespace ovra {

class DesktopNotifier final : public Notifier {
public:
    // `appName` is what the desktop shows as the sender. `busAddress` empty:
    // the session bus of $DBUS_SESSION_BUS_ADDRESS, when set.
    DesktopNotifier(DebugLog& log, std::string appName, std::string busAddress = {});
    ~DesktopNotifier() override;
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    void Notify(std::string_view text, std::string_view caption) override;

private:
    BusConnection* Connection();  // under mutex_

    DebugLog& log_;
    std::string appName_;
    std::string busAddress_;
    std::mutex mutex_;
    std::unique_ptr<BusConnection> connection_;
    bool connectTried_ = false;
};

}  // namespace ovra
