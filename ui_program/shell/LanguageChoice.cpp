/*
 * Chooses the window language from the locale variables and names its language module and the file
 * that stands for it. LanguageFromLocale looks at the language part, then the territory, using
 * ASCII case-folding comparisons.
 */
#include "ui_program/shell/LanguageChoice.h"

#include <cstdlib>

namespace ovra::ui {
namespace {

// Only ASCII letters are folded, and other bytes must match exactly, so "Zh" equals "zh".
bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

UiLanguage LanguageFromLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    const std::size_t languageEnd = locale.find_first_of("_.@");
    const std::string_view language = locale.substr(0, languageEnd);
    if (!SameLetters(language, "zh")) return UiLanguage::English;
    std::string_view territory;
    // A territory exists only after '_'. "zh.UTF-8" or "zh@x" leave it empty.
    if (languageEnd != std::string_view::npos && locale[languageEnd] == '_') {
        territory = locale.substr(languageEnd + 1);
        territory = territory.substr(0, territory.find_first_of(".@"));
    }
    // "zh_cn.UTF-8" gives territory "cn", which matches CN, so Simplified; "zh_TW" gives
    // Traditional.
    return SameLetters(territory, "CN") ? UiLanguage::SimplifiedChinese : UiLanguage::TraditionalChinese;
}

std::string MessagesLocaleFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty is skipped like an unset one.
        if (value && *value) return value;
    }
    return {};
}

std::string_view LanguageModuleName(UiLanguage language) {
    switch (language) {
        case UiLanguage::SimplifiedChinese: return "QUELTVGAOVRAchs.dll";
        case UiLanguage::TraditionalChinese: return "QUELTVGAOVRAcht.dll";
        case UiLanguage::English: break;
    }
    return "QUELTVGAOVRAeng.dll";
}

std::string LanguageFileName(std::string_view moduleName) {
    constexpr std::string_view kModuleSuffix = ".dll";
    // The strict size test keeps a bare ".dll" whole. "X.DLL" becomes "X.lang", and a name without
    // the suffix just gains ".lang".
    if (moduleName.size() > kModuleSuffix.size() &&
        SameLetters(moduleName.substr(moduleName.size() - kModuleSuffix.size()), kModuleSuffix))
        moduleName.remove_suffix(kModuleSuffix.size());
    return std::string(moduleName) + ".lang";
}

}  // namespace ovra::ui
