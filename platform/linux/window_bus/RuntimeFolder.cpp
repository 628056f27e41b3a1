#include "platform/linux/window_bus/RuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/linux/named_objects/ShmObjectName.h"

namespace ovra {
namespace {

// Creates `path` (mode 0700) when missing; true when it is a folder of this
// user that nobody else may enter.
bool EnsurePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

std::string RuntimeBase() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') return runtime;
    // No session runtime folder (a program started outside a login session):
    // a private folder of our own under /tmp.
    const std::string fallback = "/tmp/ovra-runtime-" + std::to_string(::getuid());
    return EnsurePrivateFolder(fallback) ? fallback : std::string();
}

}  // namespace

std::string WindowFolder() {
    const std::string base = RuntimeBase();
    if (base.empty()) return {};
    const std::string ovra = base + "/ovra";
    if (!EnsurePrivateFolder(ovra)) return {};
    std::string folder = ovra + "/windows";
    const std::string tag = IpcNamespaceFromEnvironment();
    if (!tag.empty()) folder += "-" + WindowFileStem(tag);
    return EnsurePrivateFolder(folder) ? folder : std::string();
}

std::string WindowFileStem(std::string_view title) {
    // ShmObjectName escapes every unusual character and shortens long names
    // with a hash; drop its leading '/' and the user/namespace prefix, which
    // the folder already carries.
    const std::string name = ShmObjectName(title, "", 0);
    return "w" + name.substr(name.find("..") + 2);
}

}  // namespace ovra
