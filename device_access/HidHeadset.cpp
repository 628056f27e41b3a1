#include "device_access/HidHeadset.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace ovra {
namespace {

using std::chrono::milliseconds;

constexpr std::uint8_t kReportId = 0x01;
constexpr std::size_t kMemorySize = 256;
constexpr std::uint16_t kCommandAddress = 0x80;
constexpr std::uint16_t kControlAddress = 0x94;  // 0x94, 0x95: the bridge's control bytes
constexpr std::uint16_t kReadRequestAddress = 0x00FE;
constexpr std::uint8_t kBusyBit = 0x80;           // bit 7 of 0x94: command not yet carried out

// Answer layout: echoed address high/low at 3/4, data from byte 6.
constexpr std::size_t kAnswerAddressHigh = 3;
constexpr std::size_t kAnswerAddressLow = 4;
constexpr std::size_t kAnswerData = 6;

// The headset needs a moment after a command before the next one, and its
// bridge needs 10 ms to fetch register values before they can be read back.
constexpr milliseconds kAfterCommand{1};
constexpr milliseconds kBeforeAnswer{10};
constexpr int kCompletionPolls = 4;

// The colour-only path writes one register per transaction: a 21-byte block
// (up to the 0x9A trigger at 0x94; 0x95 keeps its 0x80).
constexpr std::size_t kRegisterBlockLength = 21;
constexpr std::uint8_t kFirstColourRegister = 0x04;

using Report = std::array<std::uint8_t, HidHeadset::kReportLength>;

bool InRange(std::uint16_t address, std::size_t length) {
    return length != 0 && address + length <= kMemorySize;
}

// The protocol steps below run inside one device sequence (HidSequence): they
// reach the device only through `steps` and own what they touch.

bool WriteBridgeMemoryIn(HidSequenceSteps& steps, std::uint16_t address, std::span<const std::uint8_t> data) {
    if (data.empty() || !InRange(address, data.size())) return false;
    // One report buffer for the whole transfer: a shorter later piece leaves
    // the previous piece's bytes in its tail, exactly as the device expects
    // to see them.
    Report report{};
    for (std::size_t offset = 0; offset < data.size(); offset += HidHeadset::kMaxWritePiece) {
        const std::size_t count = std::min(HidHeadset::kMaxWritePiece, data.size() - offset);
        const auto pieceAddress = static_cast<std::uint16_t>(address + offset);
        report[0] = kReportId;
        report[1] = static_cast<std::uint8_t>(pieceAddress >> 8);
        report[2] = static_cast<std::uint8_t>(pieceAddress & 0xFF);
        report[3] = static_cast<std::uint8_t>(count);
        std::copy_n(data.begin() + offset, count, report.begin() + 4);
        // A failed piece ends the transfer: sending the rest could complete a
        // command trigger over a half-written block.
        if (!steps.Write(report)) return false;
    }
    return true;
}

bool SendReadRequest(HidSequenceSteps& steps, std::uint16_t address, std::size_t count) {
    Report request{};
    request[0] = kReportId;
    request[1] = static_cast<std::uint8_t>(kReadRequestAddress >> 8);
    request[2] = static_cast<std::uint8_t>(kReadRequestAddress & 0xFF);
    request[3] = static_cast<std::uint8_t>(count);
    request[4] = 0x00;
    request[5] = static_cast<std::uint8_t>(address & 0xFF);
    return steps.Write(request);
}

bool ReadBridgeMemoryIn(HidSequenceSteps& steps, std::uint16_t address, std::span<std::uint8_t> buffer) {
    if (buffer.empty() || !InRange(address, buffer.size())) return false;
    for (std::size_t offset = 0; offset < buffer.size(); offset += HidHeadset::kMaxReadPiece) {
        const std::size_t count = std::min(HidHeadset::kMaxReadPiece, buffer.size() - offset);
        const auto pieceAddress = static_cast<std::uint16_t>(address + offset);
        if (!SendReadRequest(steps, pieceAddress, count)) return false;
        steps.Sleep(kBeforeAnswer);
        Report answer{};
        answer[0] = kReportId;
        std::size_t length = 0;
        // Only a complete answer to this very request counts: a short, stale
        // or foreign answer fails the whole read.
        if (!steps.GetInputReport(answer, length) || length < kAnswerData + count ||
            answer[0] != kReportId ||
            answer[kAnswerAddressHigh] != static_cast<std::uint8_t>(pieceAddress >> 8) ||
            answer[kAnswerAddressLow] != static_cast<std::uint8_t>(pieceAddress & 0xFF))
            return false;
        std::copy_n(answer.begin() + kAnswerData, count, buffer.begin() + offset);
    }
    return true;
}

bool PrepareTransactionIn(HidSequenceSteps& steps) {
    static constexpr std::array<std::uint8_t, 2> kPrepare = {0x50, 0x80};
    return WriteBridgeMemoryIn(steps, kControlAddress, kPrepare);
}

bool WaitForCommandDone(HidSequenceSteps& steps) {
    if (!SendReadRequest(steps, kControlAddress, 1)) return false;
    for (int poll = 0; poll < kCompletionPolls; ++poll) {
        Report answer{};
        answer[0] = kReportId;
        std::size_t length = 0;
        if (!steps.GetInputReport(answer, length) || length <= kAnswerData ||
            answer[kAnswerAddressLow] != kControlAddress)
            continue;  // not the answer to our request: ask again at once
        if ((answer[kAnswerData] & kBusyBit) == 0) return true;
        steps.Sleep(kBeforeAnswer);
    }
    return false;
}

bool WriteHeadsetEEPROMIn(HidSequenceSteps& steps, std::span<const std::uint8_t> record) {
    if (record.size() != std::tuple_size_v<HeadsetColourRecord>) return false;
    static constexpr std::array<std::uint8_t, 1> kArm = {0x50};
    static constexpr std::array<std::uint8_t, 1> kControlHigh = {0x80};
    if (!WriteBridgeMemoryIn(steps, kControlAddress, kArm)) return false;
    if (!WriteBridgeMemoryIn(steps, kControlAddress + 1, kControlHigh)) return false;

    for (std::size_t i = 0; i < record.size(); ++i) {
        const unsigned reg = kFirstColourRegister + i;
        if (!WriteBridgeMemoryIn(steps, kControlAddress, kArm)) return false;
        std::array<std::uint8_t, kRegisterBlockLength> block{};
        block[0] = static_cast<std::uint8_t>(0x52 | ((reg >> 7) & 0xFE));
        block[1] = static_cast<std::uint8_t>(reg & 0xFF);
        block[2] = 0x00;
        block[3] = record[i];
        block[19] = 1;
        block[20] = 0x9A;
        const bool blockWritten = WriteBridgeMemoryIn(steps, kCommandAddress, block);
        steps.Sleep(kBeforeAnswer);
        if (!WaitForCommandDone(steps) || !blockWritten) return false;
    }
    return true;
}

}  // namespace

HidHeadset::HidHeadset(DeviceFamily family, HidControl& hid, Clock& clock, DebugLog& log)
    : family_(family), hid_(hid), clock_(clock), log_(log) {}

bool HidHeadset::RunOperation(HidSequence sequence) {
    std::lock_guard lock(hid_.OperationLock());
    return hid_.RunSequence(std::move(sequence), clock_);
}

// ---- bridge memory -------------------------------------------------------
// Each public step is one whole operation: its reports go to the device as
// one sequence. What a sequence fills in is read only when it succeeded: a
// sequence given up after a time-out may still be running.

bool HidHeadset::PrepareTransaction() {
    return RunOperation([](HidSequenceSteps& steps) { return PrepareTransactionIn(steps); });
}

bool HidHeadset::WriteBridgeMemory(std::uint16_t address, std::span<const std::uint8_t> data) {
    return RunOperation([address, bytes = std::vector<std::uint8_t>(data.begin(), data.end())](
                            HidSequenceSteps& steps) { return WriteBridgeMemoryIn(steps, address, bytes); });
}

bool HidHeadset::ReadBridgeMemory(std::uint16_t address, std::span<std::uint8_t> buffer) {
    auto read = std::make_shared<std::vector<std::uint8_t>>(buffer.size());
    if (!RunOperation([address, read](HidSequenceSteps& steps) { return ReadBridgeMemoryIn(steps, address, *read); }))
        return false;
    std::copy(read->begin(), read->end(), buffer.begin());
    return true;
}

// ---- commands -------------------------------------------------------------

namespace {

// How far a command operation got, for its log line. The sequence sets a flag
// only after a transfer succeeded, which a given-up sequence never has again,
// so the caller may read the flags whatever the outcome.
struct CommandProgress {
    bool prepared = false;
    bool commandWritten = false;
    HeadsetCommandBlock answer{};  // valid only when the operation succeeded
};

}  // namespace

bool HidHeadset::WriteCommand(const HeadsetCommandBlock& block, const char* failureLine) {
    auto progress = std::make_shared<CommandProgress>();
    const bool written = RunOperation([block, progress](HidSequenceSteps& steps) {
        if (!PrepareTransactionIn(steps)) return false;
        progress->prepared = true;
        const bool done = WriteBridgeMemoryIn(steps, kCommandAddress, block);
        steps.Sleep(kAfterCommand);
        return done;
    });
    if (!written && progress->prepared) log_.Write(failureLine);
    return written;
}

std::optional<HeadsetCommandBlock> HidHeadset::ReadCommand(const HeadsetCommandBlock& block,
                                                           const char* writeFailureLine,
                                                           const char* readFailureLine) {
    auto progress = std::make_shared<CommandProgress>();
    const bool read = RunOperation([block, progress](HidSequenceSteps& steps) {
        if (!PrepareTransactionIn(steps)) return false;
        progress->prepared = true;
        if (!WriteBridgeMemoryIn(steps, kCommandAddress, block)) {
            // Without the command the memory holds nothing of ours: reading it
            // back could only return stale values.
            steps.Sleep(kAfterCommand);
            return false;
        }
        progress->commandWritten = true;
        steps.Sleep(kAfterCommand);
        // Bit 7 of 0x94 may still be set here on a slow headset; that is not a
        // failure. The headset answers a read command with the registers in the
        // block, and only the EEPROM write needs to wait for the bit to clear.
        const bool answered = ReadBridgeMemoryIn(steps, kCommandAddress, progress->answer);
        steps.Sleep(kAfterCommand);
        return answered;
    });
    if (read) return progress->answer;
    if (progress->commandWritten)
        log_.Write(readFailureLine);
    else if (progress->prepared)
        log_.Write(writeFailureLine);
    return std::nullopt;
}

bool HidHeadset::SetLEDEffect(LightingEffect effect, const Colour& colour) {
    return WriteCommand(EncodeSetLEDEffect(effect, colour), "\nSetLEDEffect to Headset Failed!\n");
}

bool HidHeadset::SetLEDOff() {
    return WriteCommand(EncodeSetLEDOff(), "\nSetLEDOff to Headset Failed!\n");
}

bool HidHeadset::SetLEDFrame(std::uint8_t frame) {
    return WriteCommand(EncodeSetLEDFrame(frame), "\nSetLEDFrame to Headset Failed!\n");
}

std::optional<std::uint8_t> HidHeadset::GetLEDFrame() {
    const auto answer = ReadCommand(EncodeGetLEDFrame(), "GetLEDFrame(W) From Headset Failed!!\n",
                                    "GetLEDFrame(R) From Headset Failed!!\n");
    if (!answer) return std::nullopt;
    return (*answer)[3];
}

std::optional<DeviceLightingState> HidHeadset::GetLEDSetting() {
    const auto answer =
        ReadCommand(EncodeGetLEDSetting(), "GetLEDSetting(W) From Headset Failed!!\n",
                    "GetLEDSetting(R) From Headset Failed!!\n");
    if (!answer) return std::nullopt;
    const DeviceLightingState state =
        DecodedLightingState(family_, (*answer)[3], (*answer)[4], (*answer)[5], (*answer)[6]);
    log_.Printf("HS: %lu %lu %lu %lu\n", static_cast<unsigned long>(state.red),
                static_cast<unsigned long>(state.green), static_cast<unsigned long>(state.blue),
                static_cast<unsigned long>(state.mode));
    return state;
}

// ---- colour-only path -------------------------------------------------------

bool HidHeadset::WriteHeadsetEEPROM(std::span<const std::uint8_t> record) {
    if (record.size() != std::tuple_size_v<HeadsetColourRecord>) return false;
    HeadsetColourRecord owned{};
    std::copy(record.begin(), record.end(), owned.begin());
    return RunOperation([owned](HidSequenceSteps& steps) { return WriteHeadsetEEPROMIn(steps, owned); });
}

bool HidHeadset::WriteColour(const Colour& colour) {
    const HeadsetColourRecord record = EncodeHeadsetColourRecord(colour);
    const bool written = WriteHeadsetEEPROM(record);
    if (!written) log_.Write("\nWrite EEPROM Fail!!\n");
    return written;
}

}  // namespace ovra
