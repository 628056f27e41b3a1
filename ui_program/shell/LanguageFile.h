#pragma once
// The window's texts in one language, as read from a language file. The
// format is described at the top of LanguageFile.cpp.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::ui {

// A text holds at most this many characters; longer ones are cut (the
// window's labels and buttons never show more).
inline constexpr std::size_t kMaxTextCharacters = 259;

// A file larger than this is not a language file of ours; it is refused whole.
inline constexpr std::size_t kMaxLanguageFileBytes = 256 * 1024;

struct LanguageProblem {
    std::size_t line = 0;  // 1-based; 0 for the file as a whole
    std::string what;
};

struct LanguageTable {
    std::map<std::uint16_t, std::string> texts;  // id -> UTF-8 text, never empty
    std::vector<LanguageProblem> problems;       // lines skipped or texts cut, in file order
    bool refused = false;                        // nothing was read (see problems)
};

// Reads a whole language file. Never fails: bad lines are skipped and listed
// in `problems`, the good ones are kept.
LanguageTable ParseLanguageFile(std::string_view bytes);

}  // namespace ovra::ui
