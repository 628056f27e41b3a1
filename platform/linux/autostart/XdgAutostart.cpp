/*
 * Registers the service for log-on start by writing its desktop entry into the user's autostart
 * folder. The constructor settles both folders. ProgramPath joins the install folder with the
 * program's file name. Register checks the path and folder, builds the entry with
 * ServiceAutostartEntry, compares it with any file already there and writes through ReplaceFile.
 * Every failure returns Failed with a message.
 */
#include "platform/linux/autostart/XdgAutostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/autostart/DesktopEntry.h"
#include "platform/linux/module/DlModuleLoader.h"
#include "platform/linux/process/DetachedProcessStarter.h"

namespace ovra {
namespace {

// An entry larger than this is not one of ours or a user's edit of it.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// A missing or unreadable file gives nothing. A file longer than kMaxEntryBytes is cut off, so it
// never equals a fresh entry.
std::optional<std::string> ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kMaxEntryBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        // Writes may be partial, so the loop continues from the last byte written.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, so the loop cannot spin.
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes `text` to `path` through a temporary file in the same folder and a
// rename; errno is kept for the caller's message on failure.
bool ReplaceFile(const std::string& path, const std::string& text) {
    // The temporary file sits in the entry's folder, so the rename stays on one filesystem.
    std::string temporary = path + ".XXXXXX";
    // mkostemp replaces the XXXXXX and creates the file 0600, hence the fchmod to 0644 below.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // fsync puts the data on disk before the rename makes it visible.
    const bool written = ::fchmod(fd, 0644) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    // Saved before close, which may change errno.
    const int error = errno;
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // A failed write reports its own errno; otherwise the close or rename error is reported.
        const int failure = written ? errno : error;
        ::unlink(temporary.c_str());
        errno = failure;
        return false;
    }
    return true;
}

}  // namespace

XdgAutostart::XdgAutostart(std::string programFolder, std::string autostartFolder)
    : programFolder_(std::move(programFolder)), autostartFolder_(std::move(autostartFolder)) {
    if (programFolder_.empty()) programFolder_ = DlModuleLoader::ProgramFolder();
    while (programFolder_.size() > 1 && programFolder_.back() == '/') programFolder_.pop_back();
    if (autostartFolder_.empty()) autostartFolder_ = UserAutostartFolder();
}

std::string XdgAutostart::UserAutostartFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Relative values are ignored, so a relative XDG_CONFIG_HOME falls through to HOME.
    if (config && *config == '/') return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.config/autostart";
    return {};
}

std::string XdgAutostart::InstallFolder() const {
    if (programFolder_.empty()) return {};
    // Example: "/opt/ovra" gives "/opt/ovra/", and "/" stays "/" rather than "//".
    return programFolder_ == "/" ? programFolder_ : programFolder_ + "/";
}

std::string XdgAutostart::ProgramPath(std::string_view program) const {
    const std::string name = DetachedProcessStarter::FileNameFor(program);
    // A name containing '/' would leave the install folder, so it gets an empty path.
    if (programFolder_.empty() || name.empty() || name.find('/') != std::string::npos) return {};
    return InstallFolder() + name;
}

AutostartResult XdgAutostart::Register(std::string_view program, std::string* message) {
    const std::string path = ProgramPath(program);
    if (path.empty()) {
        *message = "the folder of this program is unknown";
        return AutostartResult::Failed;
    }
    if (autostartFolder_.empty()) {
        *message = "neither XDG_CONFIG_HOME nor HOME names the user's folders";
        return AutostartResult::Failed;
    }
    const auto entry = ServiceAutostartEntry(path);
    if (!entry) {
        *message = "the path " + path + " cannot be written into a desktop entry";
        return AutostartResult::Failed;
    }
    const std::string entryPath = autostartFolder_ + "/" + std::string(kServiceAutostartFile);
    if (const auto existing = ReadSmallFile(entryPath)) {
        // The turned-off check comes before the comparison, so a disabled entry is never
        // rewritten.
        if (EntryTurnedOff(*existing)) {
            *message = entryPath + " is turned off; the user's choice is kept";
            return AutostartResult::KeptUserChoice;
        }
        // An identical entry counts as registered without a write.
        if (*existing == *entry) return AutostartResult::Registered;
    }
    std::error_code error;
    // The error_code overload reports failure instead of throwing.
    std::filesystem::create_directories(autostartFolder_, error);
    if (error) {
        *message = "cannot create " + autostartFolder_ + ": " + error.message();
        return AutostartResult::Failed;
    }
    if (!ReplaceFile(entryPath, *entry)) {
        *message = "cannot write " + entryPath + ": " + std::strerror(errno);
        return AutostartResult::Failed;
    }
    return AutostartResult::Registered;
}

}  // namespace ovra
