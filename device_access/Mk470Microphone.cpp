/*
 * Drives the MK470 microphone's lighting through MicBinding. Each public method that talks to the
 * device takes the binding's device lock for its whole run, then builds zeroed 32-byte reports
 * with WriteRegister or Dump, which pass them to Exchange and return the device's answer. A colour
 * is three register writes in turn, and an effect adds a mode write after them. Reads send one
 * dump and pick bytes out of its answer. The private helpers never lock, so they belong only
 * inside the locked methods.
 */
#include "device_access/Mk470Microphone.h"

#include <mutex>

#include "device_access/ColourBytes.h"
#include "device_access/LightingModeCodes.h"

namespace ovra {
namespace {

constexpr std::uint8_t kWriteCommand = 0x10;
constexpr std::uint8_t kDumpCommand = 0x81;
constexpr std::uint8_t kRed = 0x04, kGreen = 0x05, kBlue = 0x06, kMode = 0x07;
constexpr std::uint8_t kFrameWrite = 0x0C;
// Offsets into a dump answer: red, green and blue sit at 4, 5 and 6, mode at 7 and the frame
// counter at 11.
constexpr std::size_t kDumpColour = 4, kDumpMode = 7, kDumpFrame = 11;

}  // namespace

std::optional<MicReport> Mk470Microphone::WriteRegister(std::uint8_t reg, std::uint8_t value) {
    MicReport report{};
    report[0] = kWriteCommand;
    report[1] = reg;
    report[2] = value;
    // On a failed exchange the caller gets nothing back, not the restored request.
    if (!mic_.Exchange(report)) return std::nullopt;
    return report;
}

std::optional<MicReport> Mk470Microphone::Dump() {
    MicReport report{};
    report[0] = kDumpCommand;
    if (!mic_.Exchange(report)) return std::nullopt;
    return report;
}

bool Mk470Microphone::SetMicColour(const Colour& colour) {
    // `&=` does not short-circuit, so all three writes are tried even after a failure. A failure
    // in the middle can leave the colour half-changed.
    bool ok = WriteRegister(kRed, ColourComponentToDeviceByte(colour.red)).has_value();
    ok &= WriteRegister(kGreen, ColourComponentToDeviceByte(colour.green)).has_value();
    ok &= WriteRegister(kBlue, ColourComponentToDeviceByte(colour.blue)).has_value();
    return ok;
}

bool Mk470Microphone::SetLEDEffect(LightingEffect effect, const Colour& colour) {
    // One lock spans the colour and the mode writes so the other thread cannot slip in between
    // them. std::mutex is not recursive, so SetMicColour must not lock again.
    std::lock_guard lock(mic_.DeviceLock());
    bool ok = SetMicColour(colour);
    ok &= WriteRegister(kMode, Mk470ModeFor(effect)).has_value();
    return ok;
}

std::optional<std::uint8_t> Mk470Microphone::SwitchOff() {
    std::lock_guard lock(mic_.DeviceLock());
    const auto answer = WriteRegister(kMode, kMk470ModeOff);
    if (!answer) return std::nullopt;
    // Byte 2 of the answer is the mode register as the device now holds it.
    return (*answer)[2];
}

bool Mk470Microphone::SetLEDFrame(std::uint8_t frame) {
    std::lock_guard lock(mic_.DeviceLock());
    const auto answer = WriteRegister(kFrameWrite, frame);
    if (!answer) {
        log_.Write("\nSetLEDFrame to MK470 Failed!\n");
        return false;
    }
    // Logs the frame value that the device echoed back.
    log_.Printf("%d\n\n", (*answer)[2]);
    return true;
}

std::optional<std::uint8_t> Mk470Microphone::GetLEDFrame() {
    std::lock_guard lock(mic_.DeviceLock());
    const auto answer = Dump();
    if (!answer) return std::nullopt;
    return (*answer)[kDumpFrame];
}

std::optional<DeviceLightingState> Mk470Microphone::GetLEDSetting() {
    std::lock_guard lock(mic_.DeviceLock());
    const auto answer = Dump();
    if (!answer) return std::nullopt;
    // The three raw colour bytes and the mode byte are decoded together as one MK470 state.
    const DeviceLightingState state =
        DecodedLightingState(DeviceFamily::MK470, (*answer)[kDumpColour], (*answer)[kDumpColour + 1],
                             (*answer)[kDumpColour + 2], (*answer)[kDumpMode]);
    log_.Printf("Mic: %lu %lu %lu %lu\n", static_cast<unsigned long>(state.red),
                static_cast<unsigned long>(state.green), static_cast<unsigned long>(state.blue),
                static_cast<unsigned long>(state.mode));
    return state;
}

bool Mk470Microphone::WriteColour(const Colour& colour) {
    std::lock_guard lock(mic_.DeviceLock());
    // Only the colour registers are written; the mode is left as it is.
    return SetMicColour(colour);
}

}  // namespace ovra
