#pragma once
// Desktop entry files (the ".desktop" files that launchers and the log-on
// start read): the values with their escapes, and the entries of our
// installation - the launcher of the window program and the log-on start of
// the lighting service. One writer for the program (which registers the log-on
// start itself) and for the installation (which lays both files out).

#include <optional>
#include <string>
#include <string_view>

namespace ovra {

// The file names; a user's entry of the same name overrides the system's.
inline constexpr std::string_view kServiceAutostartFile = "ovra-lumiserv.desktop";
inline constexpr std::string_view kLauncherFile = "ovra.desktop";
// The launcher's icon name (the installed PNG in the hicolor theme).
inline constexpr std::string_view kLauncherIcon = "ovra";

// A string value: backslash and the line breaks escaped. Nothing for text
// that a desktop entry cannot carry (other control characters, not UTF-8).
std::optional<std::string> DesktopString(std::string_view text);

// An absolute program path as the whole Exec command: quoted, with the
// quoting escapes and then the string escapes applied, '%' doubled. Nothing
// when the path cannot be carried (control characters, not absolute).
std::optional<std::string> DesktopExec(std::string_view programPath);

// The service's log-on start entry and the window program's launcher for
// programs at these absolute paths. Nothing when a path cannot be carried.
std::optional<std::string> ServiceAutostartEntry(std::string_view servicePath);
std::optional<std::string> LauncherEntry(std::string_view programPath);

// True when the entry text turns its start off the standard ways
// ("Hidden=true", or "X-GNOME-Autostart-enabled=false") in its
// [Desktop Entry] group.
bool EntryTurnedOff(std::string_view entryText);

}  // namespace ovra
