// Writes the installation's desktop entries for the folder the programs are
// installed in: the launcher of the window program and the log-on start of
// the lighting service. Run by the install step, which knows the final
// folder only then.
//
//   ovra-desktop-entries <launcher folder> <window program> <autostart folder> <service program>
//
// The program arguments are the absolute paths the entries start; each entry
// goes into its folder under its own file name.

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/autostart/DesktopEntry.h"

namespace {

bool WriteEntry(const std::string& file, const std::optional<std::string>& entry, const std::string& program) {
    if (!entry) {
        std::fprintf(stderr, "ovra-desktop-entries: the path '%s' cannot be written into a desktop entry\n",
                     program.c_str());
        return false;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << *entry;
    out.close();
    if (!out) {
        std::fprintf(stderr, "ovra-desktop-entries: cannot write '%s'\n", file.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: ovra-desktop-entries <launcher folder> <window program> <autostart folder> "
                     "<service program>\n");
        return 2;
    }
    const auto in = [](const char* folder, std::string_view file) { return std::string(folder) + "/" + std::string(file); };
    const bool launcher = WriteEntry(in(argv[1], ovra::kLauncherFile), ovra::LauncherEntry(argv[2]), argv[2]);
    const bool autostart =
        WriteEntry(in(argv[3], ovra::kServiceAutostartFile), ovra::ServiceAutostartEntry(argv[4]), argv[4]);
    return launcher && autostart ? 0 : 1;
}
