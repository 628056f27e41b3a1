#include "ui_program/shell/UiTexts.h"

#include <cstdint>

#include "ui_program/shell/LanguageFile.h"

namespace ovra::ui {
namespace {

// The texts a language file may replace, by id. 109 (the note on sleep) and
// 111 (GPU temperature) belong to the range too, but the window shows neither.
struct ReplaceableText {
    std::uint16_t id;
    std::string WindowTexts::*text;
};
constexpr ReplaceableText kReplaceable[] = {
    {102, &WindowTexts::apply},          {103, &WindowTexts::lightEffects},
    {104, &WindowTexts::staticEffect},   {105, &WindowTexts::breathing},
    {106, &WindowTexts::strobing},       {107, &WindowTexts::colourCycle},
    {108, &WindowTexts::specialEffects}, {110, &WindowTexts::music},
};

// Enough to see what is wrong with a file without flooding the log when it is
// not a language file at all.
constexpr std::size_t kProblemsLogged = 8;

}  // namespace

WindowTexts LoadUiTexts(UiLanguage language, ProgramFiles& files, DebugLog& log) {
    WindowTexts texts;
    const std::string fileName = LanguageFileName(LanguageModuleName(language));
    const std::string path = files.PathOf(fileName);
    std::string bytes;
    const FileReadResult read = files.Read(fileName, kMaxLanguageFileBytes, &bytes);
    if (read != FileReadResult::Ok) {
        log.Printf("\nLanguage file %s %s: the window keeps its own texts\n", path.c_str(), ToString(read));
        return texts;
    }
    const LanguageTable table = ParseLanguageFile(bytes);
    for (std::size_t i = 0; i < table.problems.size() && i < kProblemsLogged; ++i) {
        const LanguageProblem& problem = table.problems[i];
        if (problem.line == 0)
            log.Printf("\nLanguage file %s: %s\n", path.c_str(), problem.what.c_str());
        else
            log.Printf("\nLanguage file %s, line %zu: %s\n", path.c_str(), problem.line, problem.what.c_str());
    }
    if (table.problems.size() > kProblemsLogged)
        log.Printf("\nLanguage file %s: %zu more problems\n", path.c_str(), table.problems.size() - kProblemsLogged);
    for (const auto& [id, text] : kReplaceable) {
        const auto found = table.texts.find(id);
        if (found != table.texts.end()) texts.*text = found->second;
    }
    return texts;
}

}  // namespace ovra::ui
