#pragma once
// One device's lighting choice, and the system's own default lighting.

#include "lighting/Colour.h"
#include "lighting/LightingEffect.h"

namespace ovra {

struct LightingSetting {
    LightingEffect effect = LightingEffect::Static;
    Colour colour;
    int lightSwitch = 1;  // 1 = on, 0 = off
};

// The system's own lighting: what the service restores, what the music
// effect shows when the machine has no playback device (just before that
// restore), and what the window offers in place of a stored value it cannot
// use. Breathing in 229, 26, 0, on.
inline constexpr LightingSetting kDefaultLighting{LightingEffect::Breathing, {229.0, 26.0, 0.0}, 1};

}  // namespace ovra
