/*
 * Clamps and rounds a component to one byte: NaN gives 0, and 127.5 becomes 128.
 */
#include "device_access/ColourBytes.h"

#include <cmath>

namespace ovra {

std::uint8_t ColourComponentToDeviceByte(double component) {
    if (std::isnan(component) || component <= 0.0) return 0;
    if (component >= 255.0) return 255;
    return static_cast<std::uint8_t>(std::trunc(component + 0.5));
}

}  // namespace ovra
