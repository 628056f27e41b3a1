/*
 * Adapts two LightingDevice objects to the FrameSyncDevices interface that FrameSync passes call.
 * Frame reads and writes go straight to each device, while the Gen2Mid flag and current effect are
 * atomics that a test sets from its own thread. With a clock, each headset read first records the
 * clock's time under a mutex, so a test can call HeadsetReadTimes while the sync thread keeps
 * reading.
 */
#pragma once
// Two devices seen as a frame-sync pair; with a clock it notes when each pass
// read the headset's counter (a pass reads it first).

#include <atomic>
#include <mutex>
#include <vector>

#include "device_access/LightingDevice.h"
#include "platform/Clock.h"
#include "tests/support/ui_program/UiDoubles.h"
#include "ui_program/core/FrameSync.h"

namespace ovra::test {

class DevicePair final : public FrameSyncDevices {
public:
    DevicePair(LightingDevice& headset, LightingDevice& mic, const Clock* clock = nullptr)
        : headset_(headset), mic_(mic), clock_(clock) {}
    bool Gen2MidConnected() const override { return gen2Mid.load(); }
    LightingEffect CurrentEffect() const override { return effect.load(); }
    // The time is stored before the device is asked, so failed reads are recorded too.
    std::optional<std::uint8_t> ReadHeadsetFrame() override {
        if (clock_) {
            std::lock_guard lock(mutex_);
            readTimes_.push_back(clock_->Now());
        }
        return headset_.GetLEDFrame();
    }
    void WriteHeadsetFrame(std::uint8_t frame) override { headset_.SetLEDFrame(frame); }
    std::optional<std::uint8_t> ReadMicFrame() override { return mic_.GetLEDFrame(); }
    void WriteMicFrame(std::uint8_t frame) override { mic_.SetLEDFrame(frame); }

    std::vector<Clock::TimePoint> HeadsetReadTimes() const {
        std::lock_guard lock(mutex_);
        return readTimes_;
    }

    std::atomic<bool> gen2Mid{false};
    std::atomic<LightingEffect> effect{LightingEffect::Breathing};

private:
    LightingDevice& headset_;
    LightingDevice& mic_;
    const Clock* clock_;
    mutable std::mutex mutex_;
    std::vector<Clock::TimePoint> readTimes_;
};

}  // namespace ovra::test
