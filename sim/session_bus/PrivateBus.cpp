/*
 * Starts a dbus-daemon child on a socket in a fresh temporary folder and reads back the address it
 * prints; the destructor stops and reaps the daemon and deletes the folder. The object is created
 * right after the folder, so any later failure removes the folder through the destructor.
 */
#include "sim/session_bus/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace ovra::sim {

std::unique_ptr<PrivateBus> PrivateBus::Start(std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<PrivateBus> {
        if (error) *error = why;
        return nullptr;
    };
    std::string pattern = (std::filesystem::temp_directory_path() / "ovra-bus-XXXXXX").string();
    // mkdtemp replaces the Xs in pattern in place.
    if (!mkdtemp(pattern.data())) return fail("cannot make a folder for the bus");
    std::unique_ptr<PrivateBus> bus(new PrivateBus());
    bus->folder_ = pattern;

    int addressPipe[2];
    // CLOEXEC keeps the read end out of the daemon.
    if (pipe2(addressPipe, O_CLOEXEC) != 0) return fail("pipe failed");
    const std::string listen = "--address=unix:path=" + pattern + "/bus";
    const std::string printTo = "--print-address=" + std::to_string(addressPipe[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and error go to /dev/null; standard output is left as inherited.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The daemon writes its address to the pipe's write end, which must
    // survive the exec: hand it over under the same number without CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, addressPipe[1], addressPipe[1]);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(), printTo.c_str(),
                          nullptr};
    const int spawned = posix_spawnp(&bus->daemon_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closed in the parent so that, if the daemon exits, the read below sees end of file instead
    // of waiting.
    close(addressPipe[1]);
    if (spawned != 0) {
        close(addressPipe[0]);
        // Reset so the destructor does not signal a process that was never started.
        bus->daemon_ = -1;
        return fail("cannot start dbus-daemon (is the dbus-daemon package installed?)");
    }

    // The address line arrives once the daemon listens.
    std::string line;
    pollfd entry{addressPipe[0], POLLIN, 0};
    // Reads until a newline, end of file, an error or five seconds without data; the wait restarts
    // with each chunk.
    while (line.find('\n') == std::string::npos && poll(&entry, 1, 5000) > 0) {
        char chunk[256];
        const ssize_t got = read(addressPipe[0], chunk, sizeof chunk);
        if (got <= 0) break;
        line.append(chunk, static_cast<std::size_t>(got));
    }
    close(addressPipe[0]);
    const auto end = line.find('\n');
    if (end == std::string::npos) return fail("dbus-daemon did not report its address");
    // The address is the first line, without its newline.
    bus->address_ = line.substr(0, end);
    return bus;
}

PrivateBus::~PrivateBus() {
    // SIGTERM, then waitpid to reap the child so no zombie remains.
    if (daemon_ > 0) {
        kill(daemon_, SIGTERM);
        waitpid(daemon_, nullptr, 0);
    }
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

}  // namespace ovra::sim
