#pragma once
// LoadUiTexts: the texts the window starts with.

#include "platform/DebugLog.h"
#include "platform/ProgramFiles.h"
#include "ui_program/shell/LanguageChoice.h"
#include "ui_program/window/WindowTexts.h"

namespace ovra::ui {

// The window's own texts, then those of ids 102 to 111 from the language file
// of `language` in the program's folder. A file that is missing, unreadable
// or refused leaves the own texts; an id that the file lacks or leaves empty
// keeps its text. Skipped lines and cut texts are logged with their line.
WindowTexts LoadUiTexts(UiLanguage language, ProgramFiles& files, DebugLog& log);

}  // namespace ovra::ui
