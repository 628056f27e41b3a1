#pragma once
// UTF-8 decoding shared by the readers of outside text (registry strings,
// language files).

#include <cstddef>
#include <string_view>

namespace ovra {

// Decodes the sequence at `*at` into `*cp` and moves `*at` past it; false
// (and nothing moved) for a malformed, truncated, over-long or surrogate
// encoding. `*at` must be inside `text`.
bool NextCodePoint(std::string_view text, std::size_t* at, char32_t* cp);

}  // namespace ovra
