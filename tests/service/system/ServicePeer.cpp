// service_peer: the other side of the lighting service's window, for the
// service's system tests (run inside devsim next to lumiserv).
//
//   service_peer close
//       Closes the running service as the window program does at its start:
//       WM_CLOSE sent with a bound, then waits until the service is gone.
//       Prints "closed after <ms> ms" (exit 0) or "still running after <ms>
//       ms" (exit 1).
//   service_peer stranger-close
//       Asks the service to close as another user (nobody) would, from a
//       forked child that gave up root: once with the folders as they are,
//       once with their permissions opened so that only the check of the
//       peer's user stands in the way (restored afterwards). Prints one line
//       per attempt with the bus's answer; exit 0 when both were refused, 1
//       when one got through, 77 when not run as root, 2 on a set-up failure.
//       Needs a private XDG_RUNTIME_DIR: it and the folders below it are
//       opened for a moment.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/core/StderrDebugLog.h"
#include "platform/linux/core/SteadyClock.h"
#include "platform/linux/process/DetachedProcessStarter.h"
#include "platform/linux/window_bus/RuntimeFolder.h"
#include "platform/linux/window_bus/SocketWindowBus.h"
#include "settings/HandshakeNames.h"
#include "ui_program/core/ServiceControl.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

long MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

int Close() {
    ovra::StderrDebugLog log;
    ovra::SteadyClock clock;
    ovra::SocketWindowBus windows;
    ovra::DetachedProcessStarter starter;
    ovra::ServiceControl control(windows, starter, clock, log);
    const auto start = std::chrono::steady_clock::now();
    const bool gone = control.CloseRunningService();
    std::printf("%s after %ld ms\n", gone ? "closed" : "still running", MillisecondsSince(start));
    return gone ? 0 : 1;
}

struct Answer {
    bool refused = false;
    std::string said;
};

// What a user without our uid gets for WM_CLOSE, from a forked child.
Answer AskAsNobody(const std::string& folder, const ovra::WindowId& window) {
    int answer[2];
    if (pipe(answer) != 0) return {false, "no pipe"};
    const pid_t child = fork();
    if (child == 0) {
        close(answer[0]);
        std::string said = "could not become nobody";
        int code = 2;
        if (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0) {
            ovra::SocketWindowBus stranger(folder);
            const auto found = stranger.FindWindow(ovra::kServiceWindowTitle);
            const ovra::BusResult sent = stranger.SendMessage(window, {ovra::kWmClose, 0, 0}, 2000ms);
            said = std::string(found ? "window found" : "window not found") + ", WM_CLOSE: " + ovra::ToString(sent);
            code = sent == ovra::BusResult::Ok ? 1 : 0;
        }
        const ssize_t ignored = write(answer[1], said.data(), said.size());
        (void)ignored;
        _exit(code);
    }
    close(answer[1]);
    Answer result;
    char chunk[256];
    for (ssize_t got; (got = read(answer[0], chunk, sizeof chunk)) > 0;)
        result.said.append(chunk, static_cast<std::size_t>(got));
    close(answer[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.refused = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// Gives others passage through `folder` and its parents up to the runtime
// folder, and read/write on the window files; restores on exit.
class OpenedPermissions {
public:
    OpenedPermissions(const std::string& folder, const std::string& runtime) {
        const fs::path stop = fs::path(runtime);
        for (fs::path dir = folder; !dir.empty(); dir = dir.parent_path()) {
            Change(dir, 0011);
            if (dir == stop || dir == dir.parent_path()) break;
        }
        for (const auto& entry : fs::directory_iterator(folder)) Change(entry.path(), 0066);
    }
    ~OpenedPermissions() {
        for (auto it = changed_.rbegin(); it != changed_.rend(); ++it) chmod(it->first.c_str(), it->second);
    }
    OpenedPermissions(const OpenedPermissions&) = delete;
    OpenedPermissions& operator=(const OpenedPermissions&) = delete;

private:
    void Change(const fs::path& path, mode_t add) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) return;
        const mode_t mode = info.st_mode & 07777;
        if (chmod(path.c_str(), mode | add) == 0) changed_.emplace_back(path.string(), mode);
    }
    std::vector<std::pair<std::string, mode_t>> changed_;
};

int StrangerClose() {
    if (getuid() != 0) {
        std::printf("not root: cannot act as another user\n");
        return 77;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/') {
        std::printf("needs a private XDG_RUNTIME_DIR\n");
        return 2;
    }
    const std::string folder = ovra::WindowFolder();
    ovra::SocketWindowBus owner(folder);
    const auto window = owner.FindWindow(ovra::kServiceWindowTitle);
    if (folder.empty() || !window) {
        std::printf("no service window to ask\n");
        return 2;
    }
    const Answer closed = AskAsNobody(folder, *window);
    std::printf("stranger, folders as they are: %s\n", closed.said.c_str());
    Answer opened;
    {
        const OpenedPermissions open(folder, runtime);
        opened = AskAsNobody(folder, *window);
    }
    std::printf("stranger, folders opened: %s\n", opened.said.c_str());
    return closed.refused && opened.refused ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc == 2 ? argv[1] : "";
    if (command == "close") return Close();
    if (command == "stranger-close") return StrangerClose();
    std::fprintf(stderr, "usage: service_peer close | stranger-close\n");
    return 2;
}
