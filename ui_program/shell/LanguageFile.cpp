// Language files: the window's texts in one language, one text per line.
//
//   # Simplified Chinese
//   102 = 应用
//   105 = 呼吸
//   109 = 系统睡眠或关机时，以下效果将关闭
//
// - UTF-8, optionally starting with a byte-order mark; lines end with LF or
//   CRLF. Blank lines and lines whose first non-blank character is '#' are
//   comments.
// - A text line is the text's id (decimal, 0 to 65535), '=', and the text.
//   Blanks (spaces, tabs) around the id and the '=' and at the end of the line
//   are not part of the text.
// - In a text, "\n" stands for a line break and "\\" for a backslash; a
//   backslash before anything else spoils the line. Other control characters
//   are not allowed.
// - An empty text ("105 =") means "no text here": the window keeps its own.
// - A later line for the same id replaces the earlier one.
// - A text longer than kMaxTextCharacters characters is cut after that many
//   characters (never inside a character).
// - A bad line (no '=', an id that is not a number in range, text that is not
//   UTF-8) is skipped and reported with its number; the other lines count. A
//   file larger than kMaxLanguageFileBytes is refused whole.
//
// The parser only ever looks at the bytes that remain: no length or count is
// taken from the file, so no input makes it read past its end.

#include "ui_program/shell/LanguageFile.h"

#include "platform/Utf8.h"

namespace ovra::ui {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool ParseId(std::string_view digits, std::uint16_t* id) {
    if (digits.empty() || digits.size() > 5) return false;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 0xFFFF) return false;
    *id = static_cast<std::uint16_t>(value);
    return true;
}

struct DecodedText {
    std::string text;
    bool cut = false;
};

// The text of a line with its escapes resolved and cut to the length limit;
// `error` says what spoils it.
bool DecodeText(std::string_view raw, DecodedText* decoded, std::string* error) {
    std::size_t characters = 0;
    std::size_t at = 0;
    while (at < raw.size()) {
        const std::size_t start = at;
        char32_t cp = 0;
        if (!NextCodePoint(raw, &at, &cp)) {
            *error = "the text is not UTF-8";
            return false;
        }
        std::string_view piece = raw.substr(start, at - start);
        if (cp == '\\') {
            if (at == raw.size()) {
                *error = "a backslash ends the text";
                return false;
            }
            const char next = raw[at++];
            if (next == 'n') piece = "\n";
            else if (next == '\\') piece = "\\";
            else {
                *error = std::string("unknown escape \"\\") + next + "\"";
                return false;
            }
        } else if (cp < 0x20 || cp == 0x7F) {
            *error = "the text holds a control character";
            return false;
        }
        if (characters == kMaxTextCharacters) {
            decoded->cut = true;
            continue;  // the rest is still checked: a spoiled line is skipped whole
        }
        decoded->text.append(piece);
        ++characters;
    }
    return true;
}

}  // namespace

LanguageTable ParseLanguageFile(std::string_view bytes) {
    LanguageTable table;
    if (bytes.size() > kMaxLanguageFileBytes) {
        table.refused = true;
        table.problems.push_back({0, "the file is larger than " + std::to_string(kMaxLanguageFileBytes) + " bytes"});
        return table;
    }
    if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());

    std::size_t lineNumber = 0;
    while (!bytes.empty()) {
        ++lineNumber;
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);

        const std::string_view content = Trim(line);
        if (content.empty() || content.front() == '#') continue;
        const std::size_t equals = content.find('=');
        if (equals == std::string_view::npos) {
            table.problems.push_back({lineNumber, "no '=' after the id"});
            continue;
        }
        std::uint16_t id = 0;
        if (!ParseId(Trim(content.substr(0, equals)), &id)) {
            table.problems.push_back({lineNumber, "the id is not a number from 0 to 65535"});
            continue;
        }
        DecodedText decoded;
        std::string error;
        if (!DecodeText(Trim(content.substr(equals + 1)), &decoded, &error)) {
            table.problems.push_back({lineNumber, error});
            continue;
        }
        if (decoded.cut)
            table.problems.push_back(
                {lineNumber, "the text is cut after " + std::to_string(kMaxTextCharacters) + " characters"});
        if (decoded.text.empty())
            table.texts.erase(id);
        else
            table.texts[id] = std::move(decoded.text);
    }
    return table;
}

}  // namespace ovra::ui
