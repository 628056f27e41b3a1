/*
 * Runs a thread that, every 20 ms until stopped, reads the device's description and its frame
 * (when a frame reader was given) and hands both to the device lines. The destructor sets the stop
 * flag, wakes and joins the thread, then shows the device once more.
 */
#include "tools/devsim/ShowsWatcher.h"

namespace ovra::devsim {

// Fine enough to see each 100 ms music step on its own.
constexpr std::chrono::milliseconds kLookEvery{20};

// thread_ is the last member, so the thread starts only after the mutex, the stop flag and both
// readers are built.
ShowsWatcher::ShowsWatcher(DeviceLines& lines, std::string device, std::function<std::string()> describe,
                           std::function<int()> frame)
    : lines_(lines),
      device_(std::move(device)),
      describe_(std::move(describe)),
      frame_(std::move(frame)),
      thread_([this] { Loop(); }) {}

ShowsWatcher::~ShowsWatcher() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    ShowNow();
}

void ShowsWatcher::ShowNow() {
    lines_.Show(device_, describe_(), frame_ ? std::optional<int>(frame_()) : std::nullopt);
}

void ShowsWatcher::Loop() {
    std::unique_lock lock(mutex_);
    do {
        ShowNow();
    } while (!wake_.wait_for(lock, kLookEvery, [this] { return stop_; }));
}

}  // namespace ovra::devsim
