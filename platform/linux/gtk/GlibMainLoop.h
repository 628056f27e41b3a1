#pragma once
// MainLoop on GLib's default main context, the one GTK dispatches window
// events on: timers, readable descriptors (device-change notices) and the
// window share one thread.

#include <glib.h>

#include <set>

#include "platform/MainLoop.h"

namespace ovra {

class GlibMainLoop final : public MainLoop {
public:
    GlibMainLoop();
    ~GlibMainLoop() override;
    GlibMainLoop(const GlibMainLoop&) = delete;
    GlibMainLoop& operator=(const GlibMainLoop&) = delete;

    SourceId AddTimer(std::chrono::milliseconds period, std::function<bool()> tick) override;
    SourceId WatchReadable(int fd, std::function<void()> ready) override;
    void Remove(SourceId id) override;
    void Run() override;
    void Quit() override;

private:
    struct Callback;
    static gboolean OnTimer(gpointer data);
    static gboolean OnReadable(gint fd, GIOCondition condition, gpointer data);
    static void OnSourceGone(gpointer data);

    GMainLoop* loop_;
    std::set<SourceId> live_;  // sources still attached, so removal never hits a stale id
};

}  // namespace ovra
