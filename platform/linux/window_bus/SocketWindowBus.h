#pragma once
// WindowBus on Unix sockets and the GLib main loop.
//
// A window is a listening SOCK_SEQPACKET socket in the user's private windows
// folder (see RuntimeFolder.h) plus a lock file whose exclusive lock it holds
// and in which it writes its instance number once it listens. FindWindow reads
// that number when the lock is held (it never talks to the window's thread);
// a message is one connection: request, handler run on the window thread's
// main loop, reply for SendMessage. The listening side accepts only peers of
// the same user (SO_PEERCRED); the folder is owner-only as well.
//
// Windows must be created and destroyed on a thread whose thread-default GLib
// main context (or the global default one) that thread runs.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/WindowBus.h"

namespace ovra {

class SocketWindowBus final : public WindowBus {
public:
    // `folder` empty: WindowFolder() of this process.
    explicit SocketWindowBus(std::string folder = {});
    ~SocketWindowBus() override;

    std::unique_ptr<OwnWindow> CreateWindow(std::string_view title, WindowHandler& handler,
                                            BusResult& result) override;
    std::optional<WindowId> FindWindow(std::string_view title) override;
    BusResult SendMessage(const WindowId& window, const WindowMessage& message,
                          std::chrono::milliseconds bound, std::int64_t* handlerResult = nullptr) override;
    BusResult PostMessage(const WindowId& window, const WindowMessage& message) override;
    MessageId RegisterMessage(std::string_view name) override { return RegisteredMessageId(name); }

    const std::string& Folder() const { return folder_; }

private:
    friend class SocketWindow;
    std::string PathOf(std::string_view title, const char* suffix) const;
    void Forget(std::uint64_t instance);

    std::string folder_;
    std::mutex ownersMutex_;
    std::unordered_map<std::uint64_t, std::thread::id> owners_;  // own windows' threads
};

}  // namespace ovra
