#pragma once
// Plays the event file: each event at its time (milliseconds since devsim
// started), announced as a '#' line before it runs.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/devsim/DeviceLines.h"
#include "tools/devsim/EventScript.h"

namespace ovra::devsim {

class EventPlayer {
public:
    using Play = std::function<void(const ScriptedEvent&)>;

    EventPlayer(std::vector<ScriptedEvent> events, DeviceLines& lines, Play play);
    ~EventPlayer();  // events not yet due are dropped
    EventPlayer(const EventPlayer&) = delete;
    EventPlayer& operator=(const EventPlayer&) = delete;

private:
    void Run();

    std::vector<ScriptedEvent> events_;
    DeviceLines& lines_;
    Play play_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace ovra::devsim
