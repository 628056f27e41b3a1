/*
 * Runs the scripted events on a thread of its own: it waits until each event is due, announces it
 * as a '#' note, then hands it to play_. The destructor sets stop_ under the mutex and wakes the
 * wait. Events not yet played are then dropped, and the thread is joined.
 */
#include "tools/devsim/EventPlayer.h"

namespace ovra::devsim {

// thread_ is declared last, so it starts only after events_, lines_ and play_ are set.
EventPlayer::EventPlayer(std::vector<ScriptedEvent> events, DeviceLines& lines, Play play)
    : events_(std::move(events)), lines_(lines), play_(std::move(play)), thread_([this] { Run(); }) {}

EventPlayer::~EventPlayer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void EventPlayer::Run() {
    for (const auto& event : events_) {
        {
            std::unique_lock lock(mutex_);
            const auto due = event.at - lines_.Elapsed();
            // A due time already past gives a negative wait, which returns at once unless stop_ is
            // set; play_ runs outside the lock.
            if (wake_.wait_for(lock, due, [this] { return stop_; })) return;
        }
        lines_.Note("event: " + Describe(event));
        play_(event);
    }
}

}  // namespace ovra::devsim
