#include "platform/linux/autostart/DesktopEntry.h"

#include "platform/Utf8.h"

namespace ovra {
namespace {

// Decodes `text` as UTF-8 and hands every character to `take`; false when the
// text is not UTF-8 or `take` refuses a character.
template <typename Take>
bool ForEachCharacter(std::string_view text, Take take) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        char32_t cp = 0;
        if (!NextCodePoint(text, &at, &cp)) return false;
        if (!take(cp, text.substr(start, at - start))) return false;
    }
    return true;
}

bool IsControl(char32_t cp) { return cp < 0x20 || cp == 0x7F; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> DesktopString(std::string_view text) {
    std::string out;
    const bool ok = ForEachCharacter(text, [&](char32_t cp, std::string_view bytes) {
        if (cp == '\\') out += "\\\\";
        else if (cp == '\n') out += "\\n";
        else if (cp == '\t') out += "\\t";
        else if (cp == ' ' && out.empty()) out += "\\s";  // a leading blank would be dropped
        else if (IsControl(cp)) return false;
        else out += bytes;
        return true;
    });
    if (!ok) return std::nullopt;
    return out;
}

std::optional<std::string> DesktopExec(std::string_view programPath) {
    if (!programPath.starts_with('/')) return std::nullopt;
    // Quoted as one argument (the path may hold blanks or '(' and such), with
    // the quoting escapes; reading undoes the string escapes first, so they
    // are applied last: a backslash in the path becomes four.
    std::string quoted = "\"";
    const bool ok = ForEachCharacter(programPath, [&](char32_t cp, std::string_view bytes) {
        if (IsControl(cp)) return false;
        if (cp == '"' || cp == '`' || cp == '$' || cp == '\\') quoted += '\\';
        if (cp == '%') quoted += '%';  // field codes start with '%'
        quoted += bytes;
        return true;
    });
    if (!ok) return std::nullopt;
    quoted += '"';
    return DesktopString(quoted);
}

std::optional<std::string> ServiceAutostartEntry(std::string_view servicePath) {
    const auto exec = DesktopExec(servicePath);
    const auto tryExec = DesktopString(servicePath);
    if (!exec || !tryExec) return std::nullopt;
    // TryExec lets the desktop skip the entry once the program is removed.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=OVRA lighting service\n"
           "Comment=Keeps the headset and microphone lighting and drives the music effect\n"
           "Exec=" + *exec + "\n"
           "TryExec=" + *tryExec + "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> LauncherEntry(std::string_view programPath) {
    const auto exec = DesktopExec(programPath);
    const auto tryExec = DesktopString(programPath);
    if (!exec || !tryExec) return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=OVRA Lighting\n"
           "GenericName=Headset lighting\n"
           "Comment=Choose the lighting of your headset and microphone\n"
           "Exec=" + *exec + "\n"
           "TryExec=" + *tryExec + "\n"
           "Icon=" + std::string(kLauncherIcon) + "\n"
           "Terminal=false\n"
           "Categories=Settings;HardwareSettings;\n"
           "StartupNotify=false\n";
}

bool EntryTurnedOff(std::string_view entryText) {
    bool inMainGroup = false;
    while (!entryText.empty()) {
        const std::size_t end = entryText.find('\n');
        const std::string_view line = Trim(entryText.substr(0, end));
        entryText.remove_prefix(end == std::string_view::npos ? entryText.size() : end + 1);
        if (line.starts_with('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inMainGroup || equals == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return true;
    }
    return false;
}

}  // namespace ovra
