/*
 * Puts MainLoop onto a GLib main loop on the default context. Each timer or descriptor watch gets
 * a heap Callback passed to GLib as user data. GLib's destroy notify frees it and erases its id
 * from live_, whether the source ended by returning remove or through Remove. live_ therefore
 * holds exactly the attached sources, and Remove and the destructor consult it.
 */
#include "platform/linux/gtk/GlibMainLoop.h"

#include <glib-unix.h>

namespace ovra {

struct GlibMainLoop::Callback {
    GlibMainLoop* owner;
    SourceId id = 0;
    std::function<bool()> tick;
    std::function<void()> ready;
};

GlibMainLoop::GlibMainLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

GlibMainLoop::~GlibMainLoop() {
    // The loop iterates over a copy, because each Remove runs OnSourceGone, which erases from
    // live_.
    for (SourceId id : std::set<SourceId>(live_)) Remove(id);
    g_main_loop_unref(loop_);
}

gboolean GlibMainLoop::OnTimer(gpointer data) {
    auto* callback = static_cast<Callback*>(data);
    // When tick returns false, GLib drops the source, and OnSourceGone then frees the callback.
    return callback->tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean GlibMainLoop::OnReadable(gint, GIOCondition, gpointer data) {
    static_cast<Callback*>(data)->ready();
    return G_SOURCE_CONTINUE;
}

// GLib runs this once per source, however the source ended.
void GlibMainLoop::OnSourceGone(gpointer data) {
    auto* callback = static_cast<Callback*>(data);
    callback->owner->live_.erase(callback->id);
    delete callback;
}

MainLoop::SourceId GlibMainLoop::AddTimer(std::chrono::milliseconds period, std::function<bool()> tick) {
    auto* callback = new Callback{this, 0, std::move(tick), {}};
    // A negative period is clamped to 0 ms.
    const auto interval = static_cast<guint>(period.count() > 0 ? period.count() : 0);
    callback->id = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, OnTimer, callback, OnSourceGone);
    live_.insert(callback->id);
    return callback->id;
}

MainLoop::SourceId GlibMainLoop::WatchReadable(int fd, std::function<void()> ready) {
    auto* callback = new Callback{this, 0, {}, std::move(ready)};
    callback->id = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, OnReadable, callback, OnSourceGone);
    live_.insert(callback->id);
    return callback->id;
}

void GlibMainLoop::Remove(SourceId id) {
    // GLib treats removing an id it no longer knows as a programmer error, so ids that are already
    // gone are ignored.
    if (live_.count(id)) g_source_remove(id);
}

void GlibMainLoop::Run() { g_main_loop_run(loop_); }

void GlibMainLoop::Quit() { g_main_loop_quit(loop_); }

}  // namespace ovra
