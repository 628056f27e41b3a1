#pragma once
// Autostart on the XDG log-on start: a desktop entry in the user's autostart
// folder ($XDG_CONFIG_HOME/autostart, ~/.config/autostart by default) that
// starts the program by its absolute path in this installation's folder.
//
// The entry is written whole to a temporary file and renamed over the old one,
// so a crash never leaves half an entry; an entry that already says the same
// is left alone. An entry the user turned off (Hidden=true, or
// X-GNOME-Autostart-enabled=false) is the user's choice and is kept.

#include <string>

#include "platform/Autostart.h"

namespace ovra {

class XdgAutostart final : public Autostart {
public:
    // `programFolder` empty: the running program's folder; `autostartFolder`
    // empty: the user's autostart folder from the environment.
    explicit XdgAutostart(std::string programFolder = {}, std::string autostartFolder = {});

    std::string InstallFolder() const override;
    std::string ProgramPath(std::string_view program) const override;
    AutostartResult Register(std::string_view program, std::string* message) override;

    const std::string& AutostartFolder() const { return autostartFolder_; }

    // $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart; empty when
    // neither is set to an absolute path.
    static std::string UserAutostartFolder();

private:
    std::string programFolder_;
    std::string autostartFolder_;
};

}  // namespace ovra
