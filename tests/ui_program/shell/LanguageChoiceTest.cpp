/*
 * Tests how the UI language is chosen. The locale string decides the language. LC_ALL, LC_MESSAGES
 * and LANG are read in that order to find the messages locale. Each language maps to a module
 * name, and a module name maps to its language file name.
 */
#include "ui_program/shell/LanguageChoice.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ovra::ui {
namespace {

// Going by these cases, only the language part "zh" counts, in either letter case. A CN territory
// gives Simplified Chinese with any codeset or modifier. Any other zh, including bare "zh" and
// zh_SG, gives Traditional Chinese. "zhx_CN", "en_CN", C, POSIX and the empty string all give
// English.
TEST(LanguageChoiceTest, TheLocaleChoosesTheLanguage) {
    const std::pair<const char*, UiLanguage> cases[] = {
        {"zh_CN.UTF-8", UiLanguage::SimplifiedChinese},
        {"zh_CN", UiLanguage::SimplifiedChinese},
        {"zh_cn.gb2312", UiLanguage::SimplifiedChinese},
        {"zh_CN@pinyin", UiLanguage::SimplifiedChinese},
        {"zh_TW.UTF-8", UiLanguage::TraditionalChinese},
        {"zh_HK.UTF-8", UiLanguage::TraditionalChinese},
        {"zh_SG.UTF-8", UiLanguage::TraditionalChinese},
        {"zh", UiLanguage::TraditionalChinese},
        {"zh.UTF-8", UiLanguage::TraditionalChinese},
        {"en_US.UTF-8", UiLanguage::English},
        {"de_DE@euro", UiLanguage::English},
        {"C", UiLanguage::English},
        {"POSIX", UiLanguage::English},
        {"C.UTF-8", UiLanguage::English},
        {"", UiLanguage::English},
        {"zhx_CN", UiLanguage::English},
        {"en_CN", UiLanguage::English},
    };
    for (const auto& [locale, language] : cases) {
        // SCOPED_TRACE puts the failing locale into each failure message, since all cases share
        // one expectation.
        SCOPED_TRACE(locale);
        EXPECT_EQ(LanguageFromLocale(locale), language);
    }
}

TEST(LanguageChoiceTest, LcAllThenLcMessagesThenLangDecide) {
    // Every call sets or unsets all three variables, so a value from an earlier call cannot leak
    // into the next. A null pointer means unset.
    const auto choose = [](const char* all, const char* messages, const char* lang) {
        for (auto [name, value] : {std::pair{"LC_ALL", all}, {"LC_MESSAGES", messages}, {"LANG", lang}}) {
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        }
        return MessagesLocaleFromEnvironment();
    };
    EXPECT_EQ(choose("zh_CN.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"), "zh_CN.UTF-8");
    // An empty LC_ALL is skipped, not taken as a choice, so LC_MESSAGES decides.
    EXPECT_EQ(choose("", "zh_TW.UTF-8", "de_DE.UTF-8"), "zh_TW.UTF-8");
    EXPECT_EQ(choose(nullptr, nullptr, "de_DE.UTF-8"), "de_DE.UTF-8");
    EXPECT_EQ(choose(nullptr, nullptr, nullptr), "");
}

TEST(LanguageChoiceTest, EachLanguageHasItsModuleAndTheModuleItsFile) {
    EXPECT_EQ(LanguageModuleName(UiLanguage::English), "QUELTVGAOVRAeng.dll");
    EXPECT_EQ(LanguageModuleName(UiLanguage::SimplifiedChinese), "QUELTVGAOVRAchs.dll");
    EXPECT_EQ(LanguageModuleName(UiLanguage::TraditionalChinese), "QUELTVGAOVRAcht.dll");
    // The ".dll" ending is replaced by ".lang" whatever its letter case. A name without that
    // ending just gets ".lang" appended.
    EXPECT_EQ(LanguageFileName("QUELTVGAOVRAchs.dll"), "QUELTVGAOVRAchs.lang");
    EXPECT_EQ(LanguageFileName("QUELTVGAOVRAeng.DLL"), "QUELTVGAOVRAeng.lang");
    EXPECT_EQ(LanguageFileName("strings"), "strings.lang");
}

}  // namespace
}  // namespace ovra::ui
