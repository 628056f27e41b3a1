/*
 * Checks that effect codes 0 to 5 and their lowercase names convert both ways through
 * LightingEffect. Codes past the end, and names differing in case or spelling, yield nothing.
 */
#include <gtest/gtest.h>

#include "lighting/LightingEffect.h"

namespace ovra {
namespace {

TEST(LightingEffect, CodesAndNamesAreTheStoredAndTypedOnes) {
    // The codes are stored and the names are typed by users and scripts.
    struct Case {
        std::uint32_t code;
        LightingEffect effect;
        std::string_view name;
    } const cases[] = {
        {0, LightingEffect::Static, "static"},         {1, LightingEffect::Breathing, "breathing"},
        {2, LightingEffect::Strobing, "strobing"},     {3, LightingEffect::ColourCycle, "colorcycle"},
        {4, LightingEffect::Music, "music"},           {5, LightingEffect::Rainbow, "rainbow"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LightingEffectFromCode(c.code), c.effect) << c.code;
        EXPECT_EQ(LightingEffectName(c.effect), c.name);
        EXPECT_EQ(LightingEffectFromName(c.name), c.effect) << c.name;
    }
    // 6 is the first code past Rainbow's 5.
    EXPECT_FALSE(LightingEffectFromCode(6).has_value());
    EXPECT_FALSE(LightingEffectFromCode(255).has_value());  // never stored
    // Name lookup is case-sensitive. The accepted name is "colorcycle", so "colourcycle" fails
    // even though the enum spells it ColourCycle.
    EXPECT_FALSE(LightingEffectFromName("Static").has_value());
    EXPECT_FALSE(LightingEffectFromName("colourcycle").has_value());
}

}  // namespace
}  // namespace ovra
