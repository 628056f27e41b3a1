#pragma once
// One connected device family's lighting operations, as the callers (apply,
// frame sync, read-back, the service's colour writes) use them. Each family
// implements it over its own transport (HID reports, bridge library,
// microphone library).

#include <cstdint>
#include <optional>

#include "device_access/DeviceCatalog.h"
#include "device_access/LightingModeCodes.h"
#include "lighting/Colour.h"
#include "lighting/LightingEffect.h"

namespace ovra {

// What a device reports about its current lighting: colour bytes, the
// family's own mode code as reported (diagnostics show it) and what that code
// means, decoded by the family.
struct DeviceLightingState {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t mode = 0;
    ReportedLight light;
};

// A setting as `family` reports it, its mode decoded.
inline DeviceLightingState DecodedLightingState(DeviceFamily family, std::uint8_t red,
                                                std::uint8_t green, std::uint8_t blue,
                                                std::uint8_t mode) {
    return {red, green, blue, mode, DecodeReportedMode(family, mode)};
}

class LightingDevice {
public:
    virtual ~LightingDevice() = default;

    virtual DeviceFamily Family() const = 0;
    // What GetLEDSetting and GetLEDFrame can answer for this family.
    LightingReadBack CanReport() const { return CatalogEntry(Family()).reads; }

    // Shows `colour` with `effect`. False when the device did not take it
    // (families whose transport reports no result return true).
    virtual bool SetLEDEffect(LightingEffect effect, const Colour& colour) = 0;
    virtual bool SetLEDOff() = 0;
    virtual bool SetLEDFrame(std::uint8_t frame) = 0;

    // Empty when the read failed or the family offers no such read.
    virtual std::optional<std::uint8_t> GetLEDFrame() = 0;
    virtual std::optional<DeviceLightingState> GetLEDSetting() = 0;

    // The service's colour-only write (no effect change).
    virtual bool WriteColour(const Colour& colour) = 0;
};

}  // namespace ovra
