#pragma once
// Port: starting a program of the installation when the user logs on (the
// lighting service). Programs are named as the other program family knows
// them ("lumiserv.exe"); the adapter maps the name to the file in this
// installation's folder.

#include <string>
#include <string_view>

namespace ovra {

enum class AutostartResult {
    Registered,
    KeptUserChoice,  // the user turned this log-on start off; left as it is
    Failed,          // nothing could be written (the message says why)
};

class Autostart {
public:
    virtual ~Autostart() = default;
    // The folder of the installation's programs, ending in its separator;
    // empty when it cannot be found.
    virtual std::string InstallFolder() const = 0;
    // The absolute path of `program` in that folder; empty when unknown.
    virtual std::string ProgramPath(std::string_view program) const = 0;
    // Registers `program` to start at log-on. `message` receives a line for
    // the log when the result is not Registered.
    virtual AutostartResult Register(std::string_view program, std::string* message) = 0;
};

}  // namespace ovra
