#pragma once
// Colour components as every family's device receives them: one byte each.

#include <cstdint>

namespace ovra {

// Rounded half up. Components are clamped to 0..255 first, so an
// out-of-range value (such as the store's "never written" 256) can never wrap
// to a dark byte.
std::uint8_t ColourComponentToDeviceByte(double component);

}  // namespace ovra
