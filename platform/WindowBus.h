#pragma once
// Port: titled windows that other processes of the same user find by title,
// and the few messages the two programs exchange through them (WM_CLOSE, the
// registered "defaults restored" message).
//
// A window belongs to the thread that created it: its handler runs on that
// thread's main loop, one message at a time, never on the sender's thread.
// A title is held by at most one live window; the title is free again once the
// window is destroyed or its process has died.
//
// Threads: FindWindow, SendMessage and PostMessage may be called from any
// thread. SendMessage must not be called by the window's own thread for its
// own window (nothing would run the handler); it reports WrongThread then.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ovra {

using MessageId = std::uint32_t;

// The window close request.
inline constexpr MessageId kWmClose = 0x0010;
// A system command to a window; with kScRestore as wParam it asks the window
// to show itself again (a second start of its program sends it to the first).
inline constexpr MessageId kWmSysCommand = 0x0112;
inline constexpr std::uint64_t kScRestore = 0xF120;
// Registered message identifiers lie in this range, one stable id per name.
inline constexpr MessageId kFirstRegisteredMessage = 0xC000;
inline constexpr MessageId kLastRegisteredMessage = 0xFFFF;

struct WindowMessage {
    MessageId id = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
};

enum class BusResult {
    Ok,
    NotFound,     // no live window with that identity (never there, or closed)
    PeerGone,     // the window's process ended before it handled the message
    Timeout,      // the window did not handle the message within the bound
    TitleTaken,   // CreateWindow: another live window holds the title
    WrongThread,  // SendMessage from a window's own thread to itself
    Failed,       // anything else (no runtime folder, socket error, ...)
};

const char* ToString(BusResult result);

// Which window: the title it was found by plus what tells two windows of the
// same title apart over time (a window closed and another created under the
// same title is a different window).
struct WindowId {
    std::string title;
    std::uint64_t instance = 0;

    friend bool operator==(const WindowId&, const WindowId&) = default;
};

class WindowHandler {
public:
    virtual ~WindowHandler() = default;
    // Runs on the window's own thread. The result goes back to a sender that
    // waits (SendMessage); posted messages drop it.
    virtual std::int64_t OnMessage(const WindowMessage& message) = 0;
};

// A window of this process. Destroying it frees the title; messages that
// arrive afterwards are answered NotFound.
class OwnWindow {
public:
    virtual ~OwnWindow() = default;
    virtual const WindowId& Id() const = 0;
};

class WindowBus {
public:
    virtual ~WindowBus() = default;

    // Creates a window with `title` whose messages `handler` handles on the
    // calling thread's main loop. Null with `result` = TitleTaken when a live
    // window holds the title, Failed on any other failure.
    virtual std::unique_ptr<OwnWindow> CreateWindow(std::string_view title, WindowHandler& handler,
                                                    BusResult& result) = 0;

    // The live window with `title`, if any. Never waits for the window's
    // thread.
    virtual std::optional<WindowId> FindWindow(std::string_view title) = 0;

    // Delivers `message` and waits until the handler ran, at most `bound`.
    // `handlerResult` (optional) receives the handler's result on Ok.
    virtual BusResult SendMessage(const WindowId& window, const WindowMessage& message,
                                  std::chrono::milliseconds bound,
                                  std::int64_t* handlerResult = nullptr) = 0;

    // Queues `message` for the window and returns without waiting for it.
    virtual BusResult PostMessage(const WindowId& window, const WindowMessage& message) = 0;

    // The id of a registered message: the same for every process that
    // registers the same name, within kFirstRegisteredMessage..kLastRegisteredMessage.
    virtual MessageId RegisterMessage(std::string_view name) = 0;
};

// The stable id RegisterMessage gives `name` (shared by every adapter, so the
// ids agree between processes whatever adapter each one uses).
MessageId RegisteredMessageId(std::string_view name);

}  // namespace ovra
