#pragma once
// Port: the UI thread's event loop: timers, descriptors to watch, and
// running until asked to stop. Every callback runs on the loop's thread.

#include <chrono>
#include <functional>

namespace ovra {

class MainLoop {
public:
    using SourceId = unsigned;

    virtual ~MainLoop() = default;

    // Calls `tick` every `period` until it returns false or the source is
    // removed. Never returns 0.
    virtual SourceId AddTimer(std::chrono::milliseconds period, std::function<bool()> tick) = 0;
    // Calls `ready` whenever `fd` is readable, until removed.
    virtual SourceId WatchReadable(int fd, std::function<void()> ready) = 0;
    // Removing a source that already ended is harmless.
    virtual void Remove(SourceId id) = 0;

    virtual void Run() = 0;
    virtual void Quit() = 0;
};

}  // namespace ovra
