/*
 * Answers the microphone's lighting protocol on the device side: each valid output report is
 * recorded, applied to a 256-entry register file and answered with a 32-byte report queued for
 * TakeInterruptReport, which the HID host drains after an accepted write. One mutex guards the
 * registers, the queues, the fault and the frame counter state, and the Locked helpers expect it
 * held. The frame counter either stands still in its register or, once RunFrameCounter gave it a
 * clock, is computed from the time since it was last set.
 */
#include "sim/mic/MicrophoneModel.h"

#include <algorithm>

namespace ovra::sim {

std::vector<std::uint8_t> MicrophoneModel::ReportDescriptor() const {
    // Vendor page 0xFF89: one 32-byte input and one 32-byte output report,
    // no report ids.
    return {0x06, 0x89, 0xFF,  // Usage Page (vendor 0xFF89)
            0x09, 0x01,        // Usage (1)
            0xA1, 0x01,        // Collection (Application)
            0x15, 0x00,        //   Logical Minimum (0)
            0x26, 0xFF, 0x00,  //   Logical Maximum (255)
            0x75, 0x08,        //   Report Size (8)
            0x95, 0x20,        //   Report Count (32)
            0x09, 0x02,        //   Usage (2)
            0x81, 0x02,        //   Input (Data, Variable, Absolute)
            0x95, 0x20,        //   Report Count (32)
            0x09, 0x03,        //   Usage (3)
            0x91, 0x02,        //   Output (Data, Variable, Absolute)
            0xC0};             // End Collection
}

// The callback is copied under the lock and called after it is released, so it may call back into
// the model without deadlocking.
ModelReply MicrophoneModel::OnOutputReport(std::span<const std::uint8_t> report) {
    std::optional<std::uint8_t> frame;
    std::function<void(std::uint8_t)> frameWritten;
    ModelReply reply;
    {
        std::lock_guard lock(mutex_);
        reply = OnOutputReportLocked(report, frame);
        if (frame) frameWritten = frameWritten_;
    }
    if (frameWritten) frameWritten(*frame);
    return reply;
}

ModelReply MicrophoneModel::OnOutputReportLocked(std::span<const std::uint8_t> report,
                                                 std::optional<std::uint8_t>& frameWritten) {
    // Written as report id 0 followed by the 32 report bytes.
    if (report.size() != kReportSize + 1 || report[0] != 0) return {ModelAction::Reject, 0};
    const auto request = report.subspan(1);
    // The unplug takes effect before the request is recorded, so it does not appear in Requests().
    if (fault_ == MicFault::UnplugOnRequest) return {ModelAction::Unplug, 0};
    requests_.emplace_back(request.begin(), request.end());
    // The answer is computed even when it is then dropped or spoiled, so registers change under
    // every fault but the unplug.
    auto answer = Answer(request, frameWritten);
    switch (fault_) {
        case MicFault::NoAnswer:
            return {ModelAction::Accept, 0};
        case MicFault::Garbage:
            for (auto& byte : answer) {
                // Each byte steps an 8-bit generator whose seed carries over between answers: from
                // 0x5A the first byte is (90*73+41) mod 256 = 211.
                garbageSeed_ = static_cast<std::uint8_t>(garbageSeed_ * 73 + 41);
                byte = garbageSeed_;
            }
            answer[0] = 0xEE;  // never a command byte
            break;
        case MicFault::ShortAnswer:
            answer.resize(7);
            break;
        default:
            break;
    }
    answers_.push_back(std::move(answer));
    return {ModelAction::Accept, 0};
}

std::vector<std::uint8_t> MicrophoneModel::Answer(std::span<const std::uint8_t> request,
                                                  std::optional<std::uint8_t>& frameWritten) {
    std::vector<std::uint8_t> answer(kReportSize, 0);
    // Every answer echoes the command byte; requests are 32 bytes here, so bytes 1 and 2 always
    // exist.
    answer[0] = request[0];
    if (request[0] == kWriteCommand) {
        const std::uint8_t reg = request[1];
        // Any register may be written, the frame counter's read register included; writing the
        // frame-write register also restarts the counter from that value and reports it to the
        // frame callback.
        registers_[reg] = request[2];
        if (reg == kFrameWrite) {
            SetFrameLocked(request[2]);
            frameWritten = request[2];
        }
        answer[1] = reg;
        answer[2] = registers_[reg];
    } else if (request[0] == kDumpCommand) {
        // Byte n of the dump is register n, from the colour on: 4-7 colour and
        // mode, 11 the frame counter.
        for (std::size_t reg = kRed; reg < 16; ++reg) answer[reg] = registers_[reg];
        // Byte 11 then carries the running count rather than the stored base value.
        answer[kFrameRead] = FrameLocked();
    } else {
        answer[1] = 0xFF;  // unknown command: the device says so in byte 1
    }
    return answer;
}

ModelReply MicrophoneModel::OnGetInputReport(std::span<std::uint8_t> buffer) {
    // The interface answers only on its interrupt-in pipe.
    (void)buffer;
    // Every get-input request is rejected, which the host turns into IoError.
    return {ModelAction::Reject, 0};
}

std::optional<std::vector<std::uint8_t>> MicrophoneModel::TakeInterruptReport() {
    std::lock_guard lock(mutex_);
    if (answers_.empty()) return std::nullopt;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
}

std::uint8_t MicrophoneModel::FrameLocked() const {
    if (!frameClock_) return registers_[kFrameRead];
    // Whole periods since the last set: base 254, a 100 ms period and 250 ms elapsed give 2 frames
    // and, after the wrap, a count of 0.
    const auto frames = (frameClock_->Now() - frameSetAt_) / framePeriod_;
    return static_cast<std::uint8_t>((registers_[kFrameRead] + frames) & 0xFF);
}

void MicrophoneModel::SetFrameLocked(std::uint8_t frame) {
    registers_[kFrameRead] = frame;
    if (frameClock_) frameSetAt_ = frameClock_->Now();
}

void MicrophoneModel::RunFrameCounter(Clock& clock, Clock::Duration period) {
    std::lock_guard lock(mutex_);
    frameClock_ = &clock;
    // At least one tick, so the division above never divides by zero; the count restarts from the
    // current register value.
    framePeriod_ = std::max(period, Clock::Duration(1));
    frameSetAt_ = clock.Now();
}

std::uint8_t MicrophoneModel::Register(std::uint8_t reg) const {
    std::lock_guard lock(mutex_);
    return reg == kFrameRead ? FrameLocked() : registers_[reg];
}

void MicrophoneModel::SetRegister(std::uint8_t reg, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    if (reg == kFrameRead)
        SetFrameLocked(value);
    else
        registers_[reg] = value;
}

void MicrophoneModel::AdvanceFrame(std::uint8_t steps) {
    std::lock_guard lock(mutex_);
    // Adds to the stored base, so with a running clock this shifts the running count too, wrapping
    // at 256.
    registers_[kFrameRead] = static_cast<std::uint8_t>(registers_[kFrameRead] + steps);
}

void MicrophoneModel::OnFrameWritten(std::function<void(std::uint8_t)> callback) {
    std::lock_guard lock(mutex_);
    frameWritten_ = std::move(callback);
}

void MicrophoneModel::SetFault(MicFault fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
}

std::vector<std::vector<std::uint8_t>> MicrophoneModel::Requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers can keep it while the model goes on.
    return requests_;
}

void MicrophoneModel::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace ovra::sim
