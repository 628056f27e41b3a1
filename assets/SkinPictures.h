#pragma once
// The skin's pictures as PNG bytes carried inside the program, drawn by the
// artwork program (assets/artwork) at build time.

#include <cstddef>
#include <cstdint>
#include <span>

namespace ovra::skin {

// The PNG of picture `id` drawn for `scale` (1 or 2); empty when there is none.
std::span<const std::uint8_t> PicturePng(int id, int scale);

// The 256-pixel launcher icon.
std::span<const std::uint8_t> AppIconPng();

}  // namespace ovra::skin
