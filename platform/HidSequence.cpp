/*
 * Runs the steps of a multi-report operation on the calling thread. Each step goes straight to the
 * device while the wrapper remembers the last failure. After a timeout, every later write, read
 * and wait is skipped, and `RunSequenceInline` turns the outcome into a single status.
 */
#include "platform/HidDevice.h"

namespace ovra {
namespace {

class InlineSteps final : public HidSequenceSteps {
public:
    InlineSteps(HidDevice& device, std::chrono::milliseconds writeTimeout, Clock& clock)
        : device_(device), writeTimeout_(writeTimeout), clock_(clock) {}

    bool Write(std::span<const std::uint8_t> report) override {
        if (givenUp_) return false;
        return Took(device_.WriteOutputReport(report, writeTimeout_));
    }
    bool GetInputReport(std::span<std::uint8_t> buffer, std::size_t& length) override {
        // Cleared first, so a skipped or failed read never leaves a stale byte count.
        length = 0;
        if (givenUp_) return false;
        return Took(device_.GetInputReport(buffer, length));
    }
    void Sleep(Clock::Duration duration) override {
        if (!givenUp_) clock_.SleepFor(duration);
    }

    HidStatus lastFailure = HidStatus::Ok;

private:
    bool Took(HidStatus status) {
        if (status == HidStatus::Ok) return true;
        lastFailure = status;
        // Only a timeout gives the operation up. Other failures are recorded, but later steps
        // still reach the device.
        givenUp_ = status == HidStatus::Timeout;
        return false;
    }

    HidDevice& device_;
    const std::chrono::milliseconds writeTimeout_;
    Clock& clock_;
    bool givenUp_ = false;
};

}  // namespace

HidStatus RunSequenceInline(HidDevice& device, const HidSequence& sequence,
                            std::chrono::milliseconds writeTimeout, Clock& clock) {
    InlineSteps steps(device, writeTimeout, clock);
    const bool succeeded = sequence(steps);
    // A timeout wins even if the steps returned true.
    if (steps.lastFailure == HidStatus::Timeout) return HidStatus::Timeout;
    if (succeeded) return HidStatus::Ok;
    // Steps that returned false while every transfer went through give IoError. Otherwise the
    // result is the last failure, e.g. Gone.
    return steps.lastFailure == HidStatus::Ok ? HidStatus::IoError : steps.lastFailure;
}

}  // namespace ovra
