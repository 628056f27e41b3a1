// The language file parser on arbitrary bytes: whatever the input, every
// text it keeps is non-empty UTF-8 of at most kMaxTextCharacters characters
// without control characters other than the line break, and every problem
// names a line of the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/Utf8.h"
#include "ui_program/shell/LanguageFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const ovra::ui::LanguageTable table = ovra::ui::ParseLanguageFile(bytes);

    std::size_t lines = 1;
    for (char c : bytes) lines += c == '\n';
    for (const auto& problem : table.problems)
        if (problem.line > lines || problem.what.empty()) std::abort();
    if (table.refused && !table.texts.empty()) std::abort();

    for (const auto& [id, text] : table.texts) {
        (void)id;
        if (text.empty()) std::abort();
        std::size_t at = 0, characters = 0;
        while (at < text.size()) {
            char32_t cp = 0;
            if (!ovra::NextCodePoint(text, &at, &cp)) std::abort();
            if ((cp < 0x20 && cp != '\n') || cp == 0x7F) std::abort();
            ++characters;
        }
        if (characters > ovra::ui::kMaxTextCharacters) std::abort();
    }
    return 0;
}
