// Arbitrary answers from the microphone: the session hands out only the
// answer that belongs to the request (32 bytes, echoed command byte and, for a
// register write, the register) and otherwise leaves the report untouched.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "mic_library/MicSession.h"

namespace {

// A microphone whose interrupt-in reports are the fuzz input, cut into
// pieces: each piece starts with its length byte.
class ScriptedMic final : public ovra::HidDevice {
public:
    // Each read hands out the next piece of the script.
    explicit ScriptedMic(std::deque<std::vector<std::uint8_t>> answers) : answers_(std::move(answers)) {}
    const ovra::HidDeviceInfo& Info() const override { return info_; }
    const ovra::HidCapabilities& Capabilities() const override { return caps_; }
    ovra::HidStatus WriteOutputReport(std::span<const std::uint8_t>, std::chrono::milliseconds) override {
        return ovra::HidStatus::Ok;
    }
    // This poll always fails, so only answers from ReadInputReport can reach the session.
    ovra::HidStatus GetInputReport(std::span<std::uint8_t>, std::size_t&) override {
        return ovra::HidStatus::IoError;
    }
    ovra::HidStatus ReadInputReport(std::span<std::uint8_t> buffer, std::size_t& length,
                                    std::chrono::milliseconds) override {
        // Once the script is used up, reads time out the way a silent device would.
        if (answers_.empty()) return ovra::HidStatus::Timeout;
        const auto answer = std::move(answers_.front());
        answers_.pop_front();
        // A piece longer than the buffer is cut. A shorter one gives a short length: a 5-byte
        // piece yields length 5.
        length = std::min(answer.size(), buffer.size());
        std::copy_n(answer.begin(), length, buffer.begin());
        return ovra::HidStatus::Ok;
    }
    ovra::HidStatus RunSequence(ovra::HidSequence sequence, std::chrono::milliseconds writeTimeout,
                                    ovra::Clock& clock) override {
        return ovra::RunSequenceInline(*this, sequence, writeTimeout, clock);
    }
    void CancelReads() override {}

private:
    // Matches the single entry that Enumerate lists.
    ovra::HidDeviceInfo info_{"fuzz", "fuzz", 0x0B05, 0x1842};
    ovra::HidCapabilities caps_{33, 33, 0, false};
    std::deque<std::vector<std::uint8_t>> answers_;
};

class OneMic final : public ovra::HidEnumerator {
public:
    explicit OneMic(std::deque<std::vector<std::uint8_t>> answers) : answers_(std::move(answers)) {}
    std::vector<ovra::HidDeviceInfo> Enumerate() override {
        return {{"fuzz", "fuzz", 0x0B05, 0x1842}};
    }
    std::unique_ptr<ovra::HidDevice> Open(const ovra::HidDeviceInfo&, ovra::HidStatus& status) override {
        status = ovra::HidStatus::Ok;
        // The script is moved out, so only the first Open gets the answers and later opens get an
        // empty script.
        return std::make_unique<ScriptedMic>(std::move(answers_));
    }

private:
    std::deque<std::vector<std::uint8_t>> answers_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Byte 0 picks the request; the rest are the answers.
    ovra::MicSession::Report request{};
    // The low bit picks a dump (0x81) or a register write (0x10), and the other seven bits become
    // byte 1. For example, 0x0B is odd, so it gives 0x81 with byte 1 equal to 5.
    request[0] = (data[0] & 1) ? 0x81 : 0x10;
    request[1] = static_cast<std::uint8_t>(data[0] >> 1);
    std::deque<std::vector<std::uint8_t>> answers;
    for (std::size_t at = 1; at < size;) {
        // A length byte is clamped to the bytes left: 200 with 10 bytes after it gives a 10-byte
        // piece. Each step advances by at least 1, so the loop ends.
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        answers.emplace_back(data + at + 1, data + at + 1 + length);
        at += 1 + length;
    }
    OneMic mic(std::move(answers));
    ovra::MicSession session(mic);
    // Open always reports Ok, so a failed connect counts as a fault.
    if (!session.Connect(std::chrono::milliseconds(10))) std::abort();
    ovra::MicSession::Report report = request;
    const auto result = session.Exchange(report);
    if (result == ovra::MicExchangeResult::Ok) {
        if (report[0] != request[0]) std::abort();
        // The echo checks: the command byte always, and the register too for a register write.
        if (request[0] == 0x10 && report[1] != request[1]) std::abort();
    } else if (report != request) {
        std::abort();
    }
    return 0;
}
