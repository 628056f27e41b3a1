/*
 * Maps each lighting effect to the mode byte a family's devices are sent, and turns a mode byte a
 * device reports back into a ReportedLight. The HID headsets share one arithmetic rule for both
 * directions, while the other families use fixed switch tables. A value outside the listed
 * enumerators falls past a switch and gets mode 1 or an unknown light.
 */
#include "device_access/LightingModeCodes.h"

namespace ovra {

std::uint8_t HidHeadsetModeCode(LightingEffect effect) {
    // The code is the effect's underlying value plus one, so value 0 is sent as 1 and value 5 as
    // 6. DecodeHidHeadsetMode subtracts the one again.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(effect) + 1);
}

std::uint8_t Gen2MidModeFor(LightingEffect effect) {
    switch (effect) {
        case LightingEffect::Static: return 1;
        case LightingEffect::Breathing: return 2;
        case LightingEffect::Strobing: return 3;
        case LightingEffect::ColourCycle: return 4;
        case LightingEffect::Music: return 1;  // the service drives the colour over a static light
        case LightingEffect::Rainbow: return 6;
    }
    // Reached only for an effect value that no case lists.
    return 1;
}

std::optional<std::uint8_t> Tv520ModeFor(LightingEffect effect) {
    switch (effect) {
        case LightingEffect::Static: return 1;
        case LightingEffect::Breathing: return 2;
        case LightingEffect::Strobing: return 3;
        case LightingEffect::ColourCycle: return 4;
        case LightingEffect::Music: return std::nullopt;  // 0x8020 = 1 hands the colours to the host
        case LightingEffect::Rainbow: return 5;
    }
    return 1;
}

std::uint8_t Mk470ModeFor(LightingEffect effect) {
    switch (effect) {
        case LightingEffect::Static: return 1;
        case LightingEffect::Breathing: return 2;
        case LightingEffect::Strobing: return 3;    // no strobing of its own: colour cycle
        case LightingEffect::ColourCycle: return 3;
        case LightingEffect::Music: return 1;
        case LightingEffect::Rainbow: return 6;
    }
    return 1;
}

namespace {

ReportedLight DecodeHidHeadsetMode(std::uint8_t mode) {
    // With mode 0, `mode - 1u` would wrap to the largest unsigned value, so zero is answered as
    // unknown first.
    if (mode == 0) return {};
    return {LightingEffectFromCode(mode - 1u)};
}

ReportedLight DecodeMk470Mode(std::uint8_t mode) {
    switch (mode) {
        case 1: return {LightingEffect::Static};
        case 2: return {LightingEffect::Breathing};
        case 3: return {LightingEffect::ColourCycle};
        // Off is its own mode code here, so the light reads as off with no effect.
        case kMk470ModeOff: return {std::nullopt, true};
        default: return {};
    }
}

}  // namespace

ReportedLight DecodeReportedMode(DeviceFamily family, std::uint8_t mode) {
    switch (family) {
        case DeviceFamily::Gen2:
        case DeviceFamily::Gen2Entry: return DecodeHidHeadsetMode(mode);
        case DeviceFamily::MK470: return DecodeMk470Mode(mode);
        case DeviceFamily::Gen2Mid:
        // These families report no usable mode, so any code decodes as unknown.
        case DeviceFamily::TV520: return {};
    }
    return {};
}

}  // namespace ovra
