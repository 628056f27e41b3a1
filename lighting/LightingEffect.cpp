/*
 * Converts lighting effects to and from their stored numbers and their command-line words, using
 * one name table indexed by the number. The table's order must therefore follow the enum's
 * numbering.
 */
#include "lighting/LightingEffect.h"

#include <array>

namespace ovra {
namespace {

// Command-line words and log text: spelled as users have always typed them.
constexpr std::array<std::string_view, kLightingEffectCount> kEffectNames = {
    "static", "breathing", "strobing", "colorcycle", "music", "rainbow"};

}  // namespace

std::optional<LightingEffect> LightingEffectFromCode(std::uint32_t code) {
    // Codes 6 and above are refused: 6 gives no effect.
    if (code >= kLightingEffectCount) return std::nullopt;
    return static_cast<LightingEffect>(code);
}

std::string_view LightingEffectName(LightingEffect effect) {
    const auto code = static_cast<std::uint32_t>(effect);
    // An effect cast from an unchecked number outside 0..5 is named "unknown" instead of indexing
    // past the table.
    return code < kLightingEffectCount ? kEffectNames[code] : std::string_view("unknown");
}

std::optional<LightingEffect> LightingEffectFromName(std::string_view name) {
    // Only an exact, case-sensitive match counts: "Static" finds nothing.
    for (std::uint32_t code = 0; code < kLightingEffectCount; ++code)
        if (kEffectNames[code] == name) return static_cast<LightingEffect>(code);
    return std::nullopt;
}

}  // namespace ovra
