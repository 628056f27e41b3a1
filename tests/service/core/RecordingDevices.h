#pragma once
// ServiceDevices double: records every call with its time and whether the
// finish event was set at that moment, so tests can check what the service
// did to the devices and in which order against the handshake.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/FakeNamedObjects.h"
#include "service/core/ServiceDevices.h"
#include "settings/HandshakeNames.h"

namespace ovra::service::testing {

class RecordingDevices final : public ServiceDevices {
public:
    using Clock = std::chrono::steady_clock;
    struct Call {
        std::string what;  // connect, release, colour, give up
        std::uint32_t sync = 0;
        Colour colour{};
        Clock::time_point at{};
        bool finishSet = false;
    };

    explicit RecordingDevices(FakeNamedObjects& objects) : objects_(objects) {}

    // How long a colour write takes (recorded at its start).
    std::chrono::milliseconds colourWriteTakes{0};

    void ConnectDevices(std::uint32_t sync) override { Add({"connect", sync}); }
    void ReleaseDevices() override { Add({"release"}); }
    void SetDevicesColour(std::uint32_t sync, const Colour& colour) override {
        Add({"colour", sync, colour});
        std::this_thread::sleep_for(colourWriteTakes);  // a device that needs its time
    }
    void GiveUpAll() override { Add({"give up"}); }

    std::vector<Call> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Call> Calls(const std::string& what) const {
        std::vector<Call> out;
        for (const auto& call : Calls())
            if (call.what == what) out.push_back(call);
        return out;
    }
    // Waits until `count` calls of `what` happened.
    bool WaitFor(const std::string& what, std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            std::size_t n = 0;
            for (const auto& call : calls_) n += call.what == what;
            return n >= count;
        });
    }

private:
    void Add(Call call) {
        call.at = Clock::now();
        call.finishSet = objects_.IsSet(kFinishEvent);
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        changed_.notify_all();
    }

    FakeNamedObjects& objects_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

}  // namespace ovra::service::testing
