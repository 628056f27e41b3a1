#pragma once
// The lighting effects and the names people and scripts use for them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace ovra {

// The numbers are stored ("LED Service Behavior") and exchanged between the
// programs: never renumber.
enum class LightingEffect : std::uint32_t {
    Static = 0,
    Breathing = 1,
    Strobing = 2,
    ColourCycle = 3,
    Music = 4,
    Rainbow = 5,
};

inline constexpr std::uint32_t kLightingEffectCount = 6;

std::optional<LightingEffect> LightingEffectFromCode(std::uint32_t code);
std::string_view LightingEffectName(LightingEffect effect);  // "static", "colorcycle", ...
std::optional<LightingEffect> LightingEffectFromName(std::string_view name);

}  // namespace ovra
