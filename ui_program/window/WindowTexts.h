#pragma once
// The texts the main window shows. The program's start-up may replace them
// (language files); these are the built-in English texts.

#include <string>

namespace ovra::ui {

struct WindowTexts {
    std::string apply = "Apply";
    std::string lightEffects = "Light effects";
    std::string staticEffect = "Static";
    std::string breathing = "Breathing";
    std::string strobing = "Strobing";
    std::string colourCycle = "Color Cycle";
    std::string rainbow = "Rainbow";
    std::string specialEffects = "Special Effects";
    std::string music = "Music";
    std::string sync = "Sync to other device";
};

}  // namespace ovra::ui
