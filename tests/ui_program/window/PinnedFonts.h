#pragma once
// Reference renders must not change with the fonts a machine happens to
// have: this switches fontconfig, before any text is laid out, to a private
// set of exactly the program's faces (DejaVu Sans, regular and bold, and
// WenQuanYi Micro Hei for CJK), found in the system's own configuration.

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <string>

namespace ovra::ui::testing {

inline std::string SystemFontFile(const char* family, int weight) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string path;
    FcChar8* file = nullptr;
    FcChar8* found = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetString(match, FC_FAMILY, 0, &found) == FcResultMatch &&
        std::string(reinterpret_cast<char*>(found)) == family)
        path = reinterpret_cast<char*>(file);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return path;
}

class PinnedFonts : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string files[] = {
            SystemFontFile("DejaVu Sans", FC_WEIGHT_REGULAR),
            SystemFontFile("DejaVu Sans", FC_WEIGHT_BOLD),
            SystemFontFile("WenQuanYi Micro Hei", FC_WEIGHT_REGULAR),
        };
        FcConfig* config = FcConfigCreate();
        for (const auto& file : files) {
            ASSERT_FALSE(file.empty()) << "a font of the reference renders is not installed "
                                          "(fonts-dejavu-core, fonts-wqy-microhei)";
            ASSERT_TRUE(FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()))) << file;
        }
        const char* aliases = R"(<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>
            <alias><family>sans-serif</family>
              <prefer><family>DejaVu Sans</family><family>WenQuanYi Micro Hei</family></prefer></alias>
            </fontconfig>)";
        ASSERT_TRUE(FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(aliases), FcTrue));
        ASSERT_TRUE(FcConfigSetCurrent(config));
        FcConfigDestroy(config);  // the current configuration keeps its own reference
    }
};

}  // namespace ovra::ui::testing
