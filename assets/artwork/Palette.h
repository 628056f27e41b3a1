#pragma once
// The skin's colours, in one place so every picture agrees with the others.
// Components are 0..1 as cairo takes them.

namespace ovra::artwork {

struct Rgba {
    double r, g, b, a = 1.0;
};

inline constexpr Rgba kPanelTop{0.094, 0.098, 0.114};      // window body, upper edge
inline constexpr Rgba kPanelBottom{0.059, 0.063, 0.075};   // window body, lower edge
inline constexpr Rgba kTitleStrip{0.047, 0.047, 0.055};    // the 54-pixel strip at the top
inline constexpr Rgba kHairline{0.23, 0.24, 0.27};         // frames and dividers
inline constexpr Rgba kRecess{0.035, 0.035, 0.043};        // wells behind the panels
inline constexpr Rgba kAccent{0.86, 0.11, 0.16};           // the red of the product
inline constexpr Rgba kAccentDeep{0.50, 0.05, 0.08};       // the same red in shadow
inline constexpr Rgba kAccentSoft{0.95, 0.45, 0.55};       // the pink of a hovered device
inline constexpr Rgba kGlyphIdle{0.40, 0.41, 0.45};        // device glyphs at rest
inline constexpr Rgba kTextGrey{0.66, 0.66, 0.66};         // the labels' 0xA9A9A9
inline constexpr Rgba kWhite{1.0, 1.0, 1.0};

}  // namespace ovra::artwork
