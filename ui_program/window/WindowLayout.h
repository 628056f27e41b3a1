/*
 * Holds the window's fixed layout as constexpr data plus one lookup. Each ControlId names one
 * kDrawList entry, whose kind tells which control to build. The overlays' rects equal kWindowSize,
 * so a Rect is x, y, width, height. The picker geometry agrees with these rects: the hue circle
 * {565, 114, 152, 152} and the centre disc are centred on (641, 190), the ring centre. The thumbs
 * start at the bar top, 114.
 */
#pragma once
// The main window's controls: their ids, kinds and places, in drawing order
// (first drawn first). Every position the window, its tests and its
// benchmark use comes from here.

#include <array>

#include "ui_program/controls/Geometry.h"

namespace ovra::ui::layout {

inline constexpr Size kWindowSize{810, 504};
inline constexpr int kBackgroundPicture = 143;

// The values are not consecutive, so code must look controls up by id rather than step through
// 1000..1046.
enum ControlId : int {
    kClose = 1000,
    kMinimise = 1001,
    kApply = 1002,
    kLogo = 1003,
    kLogoColour = 1004,
    kHueCircle = 1005,
    kCentreDisc = 1006,
    kHuePicker = 1007,
    kValueBarColour = 1009,
    kValueThumb = 1010,
    kLightnessThumb = 1012,
    kSwitch = 1013,
    kStatic = 1014,
    kBreathing = 1015,
    kStrobing = 1016,
    kColourCycle = 1017,
    kMusic = 1018,
    kGpuTemperature = 1019,
    kSpecialEffects = 1020,
    kHeading = 1021,
    kStaticLabel = 1022,
    kBreathingLabel = 1023,
    kStrobingLabel = 1024,
    kColourCycleLabel = 1025,
    kSpecialEffectsLabel = 1026,
    kMusicLabel = 1027,
    kGpuLabel = 1028,
    kTemperatureScale = 1029,
    kValueBar = 1031,
    kLightnessBar = 1032,
    kSync = 1033,
    kSyncLabel = 1034,
    kOverlayOff = 1035,
    kOverlayNoColour = 1036,
    kOverlayLightness = 1037,
    kHeadset = 1038,
    kMic = 1039,
    kModelName = 1040,
    kSyncDimmer = 1042,
    kOverlayEntryHeadset = 1043,
    kRainbow = 1045,
    kRainbowLabel = 1046,
};

enum class ControlKind { Button, Radio, Check, Picture, Rectangle, Ellipse, Label };

struct ControlPlace {
    int id;
    ControlKind kind;
    Rect rect;
};

using K = ControlKind;
// Later entries are drawn over earlier ones. So each bar button covers its coloured rectangle,
// each thumb covers its bar, and the four full-window overlays cover everything listed before
// them. The switch, model name, headset and mic are drawn above the overlays. Each of the 42 ids
// appears once. A shorter initialiser list would still compile, leaving zeroed entries, so the
// count must be kept in step.
inline constexpr std::array<ControlPlace, 42> kDrawList{{
    {kClose, K::Button, {783, 6, 22, 22}},
    {kMinimise, K::Button, {754, 6, 22, 22}},
    {kApply, K::Button, {687, 430, 112, 26}},
    {kHueCircle, K::Picture, {565, 114, 152, 152}},
    {kValueBarColour, K::Rectangle, {723, 119, 15, 125}},
    {kValueBar, K::Button, {710, 109, 41, 145}},
    {kValueThumb, K::Picture, {710, 114, 40, 11}},
    {kLightnessBar, K::Button, {749, 114, 41, 145}},
    {kLightnessThumb, K::Picture, {749, 114, 40, 11}},
    {kCentreDisc, K::Ellipse, {616, 165, 50, 50}},
    {kHuePicker, K::Ellipse, {631, 117, 19, 19}},
    {kLogoColour, K::Rectangle, {0, 70, 412, 398}},
    {kLogo, K::Picture, {0, 0, 414, 504}},
    {kStatic, K::Radio, {396, 131, 22, 22}},
    {kBreathing, K::Radio, {396, 165, 22, 22}},
    {kStrobing, K::Radio, {396, 233, 22, 22}},
    {kColourCycle, K::Radio, {396, 199, 22, 22}},
    {kRainbow, K::Radio, {396, 267, 22, 22}},
    {kMusic, K::Radio, {396, 352, 22, 22}},
    {kGpuTemperature, K::Radio, {396, 373, 22, 22}},
    {kTemperatureScale, K::Picture, {418, 402, 148, 30}},
    {kSpecialEffects, K::Check, {396, 316, 20, 20}},
    {kHeading, K::Label, {388, 98, 200, 18}},
    {kStaticLabel, K::Label, {423, 131, 200, 18}},
    {kBreathingLabel, K::Label, {423, 165, 200, 18}},
    {kStrobingLabel, K::Label, {423, 233, 200, 18}},
    {kColourCycleLabel, K::Label, {423, 199, 200, 18}},
    {kRainbowLabel, K::Label, {423, 267, 200, 18}},
    {kSpecialEffectsLabel, K::Label, {423, 316, 200, 18}},
    {kMusicLabel, K::Label, {423, 352, 200, 18}},
    {kGpuLabel, K::Label, {423, 373, 200, 18}},
    {kSyncLabel, K::Label, {667, 380, 200, 18}},
    {kSync, K::Check, {640, 380, 20, 20}},
    {kSyncDimmer, K::Picture, {635, 375, 175, 30}},
    {kOverlayEntryHeadset, K::Picture, {0, 0, 810, 504}},
    {kOverlayNoColour, K::Picture, {0, 0, 810, 504}},
    {kOverlayLightness, K::Picture, {0, 0, 810, 504}},
    {kOverlayOff, K::Picture, {0, 0, 810, 504}},
    {kSwitch, K::Button, {385, 60, 102, 23}},
    {kModelName, K::Label, {135, 380, 200, 30}},
    {kHeadset, K::Button, {150, 415, 50, 50}},
    {kMic, K::Button, {202, 415, 50, 50}},
}};

// The control with `id`; null for an id not in the window.
const ControlPlace* FindControl(int id);

// Text looks.
inline constexpr Argb kTextBrush{0xFFA9A9A9u};
inline constexpr Argb kApplySelectedBrush{0xFFC8C8C8u};
inline constexpr double kApplyTextPixels = 14.0;
inline constexpr double kLabelPixels = 11.2;
inline constexpr double kModelNamePixels = 16.8;

}  // namespace ovra::ui::layout
