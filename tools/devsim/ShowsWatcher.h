#pragma once
// Models without a change notice of their own (the microphone, the bridge
// headsets' registers): look at what the device shows every 20 ms and hand
// every change to the device lines.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tools/devsim/DeviceLines.h"

namespace ovra::devsim {

class ShowsWatcher {
public:
    // `frame`, when given, reads the device's animation frame for the line.
    ShowsWatcher(DeviceLines& lines, std::string device, std::function<std::string()> describe,
                 std::function<int()> frame = {});
    ~ShowsWatcher();  // the last change is printed before it returns
    ShowsWatcher(const ShowsWatcher&) = delete;
    ShowsWatcher& operator=(const ShowsWatcher&) = delete;

private:
    void Loop();
    void ShowNow();

    DeviceLines& lines_;
    std::string device_;
    std::function<std::string()> describe_;
    std::function<int()> frame_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace ovra::devsim
