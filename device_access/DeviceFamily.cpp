/*
 * Gives each family its diagnostic name; a value outside the enumerators falls past the switch and
 * is named "unknown".
 */
#include "device_access/DeviceFamily.h"

namespace ovra {

std::string_view DeviceFamilyName(DeviceFamily family) {
    switch (family) {
        case DeviceFamily::Gen2: return "Gen2";
        case DeviceFamily::Gen2Entry: return "Gen2Entry";
        case DeviceFamily::Gen2Mid: return "Gen2Mid";
        case DeviceFamily::TV520: return "TV520";
        case DeviceFamily::MK470: return "MK470";
    }
    return "unknown";
}

}  // namespace ovra
