#pragma once
// Which language the window speaks: chosen once at start-up from the user's
// locale, and the language file that carries its texts.

#include <string>
#include <string_view>

namespace ovra::ui {

enum class UiLanguage { English = 0, SimplifiedChinese = 1, TraditionalChinese = 2 };

// From a POSIX locale name ("zh_CN.UTF-8", "de_DE@euro", "C"): Chinese of
// China is simplified, every other Chinese traditional, anything else English.
UiLanguage LanguageFromLocale(std::string_view locale);

// The locale that decides the language of messages: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty ("" when none is).
std::string MessagesLocaleFromEnvironment();

// The language module as the other program family names it
// ("QUELTVGAOVRAeng.dll"), and the file in the program's folder that stands
// for it here ("QUELTVGAOVRAeng.lang").
std::string_view LanguageModuleName(UiLanguage language);
std::string LanguageFileName(std::string_view moduleName);

}  // namespace ovra::ui
