#pragma once
// Test support: a thread that runs a GLib main context of its own, as a
// program's main thread would. The context is the thread's default, so what
// an adapter attaches from inside Run is dispatched there.

#include <glib.h>

#include <functional>
#include <future>
#include <thread>

namespace ovra {

// `Run` executes a function on the loop thread and waits for it.
class LoopThread {
public:
    LoopThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            id_ = std::this_thread::get_id();
            started_.set_value();
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        started_.get_future().wait();
    }
    ~LoopThread() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    void Run(std::function<void()> work) {
        struct Call {
            std::function<void()> work;
            std::promise<void> done;
        } call{std::move(work), {}};
        g_main_context_invoke(
            context_,
            [](gpointer data) -> gboolean {
                auto* c = static_cast<Call*>(data);
                c->work();
                c->done.set_value();
                return G_SOURCE_REMOVE;
            },
            &call);
        call.done.get_future().wait();
    }
    std::thread::id Id() const { return id_; }

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
    std::thread::id id_;
    std::promise<void> started_;
};

}  // namespace ovra
