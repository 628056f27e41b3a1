#pragma once
// What each family's devices are sent for each effect and what the mode code
// a device reports back means. These codes are the devices' own; they differ
// per family on purpose (the microphone has no strobing of its own and reports
// its light switched off as a mode, the TV520 numbers rainbow 5). Nothing
// outside the device layer looks at a mode code: read-back hands out the
// decoded light (DeviceLightingState).

#include <cstdint>
#include <optional>

#include "device_access/DeviceCatalog.h"
#include "lighting/LightingEffect.h"

namespace ovra {

// HID headsets (Gen2, Gen2Entry): the mode byte of the command block and of
// the setting they report, Static 1 ... Rainbow 6.
std::uint8_t HidHeadsetModeCode(LightingEffect effect);

// Gen2Mid register 0x07.
std::uint8_t Gen2MidModeFor(LightingEffect effect);
inline constexpr std::uint8_t kGen2MidModeOff = 0;

// TV520 register 0x8021; empty for Music, which writes no mode.
std::optional<std::uint8_t> Tv520ModeFor(LightingEffect effect);
inline constexpr std::uint8_t kTv520ModeOff = 0;

// MK470 register 0x07.
std::uint8_t Mk470ModeFor(LightingEffect effect);
inline constexpr std::uint8_t kMk470ModeOff = 4;

// What a reported mode code says about the device's light.
struct ReportedLight {
    // The effect the code names; empty when the light is off or the code is
    // none the family uses (an answer not to be trusted).
    std::optional<LightingEffect> effect;
    bool off = false;  // the device reports its light switched off
    friend bool operator==(const ReportedLight&, const ReportedLight&) = default;
};

// HID headsets: 1..6 are the effects, anything else is unknown.
// MK470: 1 Static, 2 Breathing, 3 ColourCycle, 4 off, anything else unknown.
// The bridge-attached headsets report no mode: always unknown.
ReportedLight DecodeReportedMode(DeviceFamily family, std::uint8_t mode);

}  // namespace ovra
