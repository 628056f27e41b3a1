/*
 * Starts a program from one folder as a detached grandchild and reports whether its exec
 * succeeded. Start checks the name and the execute permission, builds argv, opens a close-on-exec
 * pipe and forks. The middle process calls setsid, forks again and exits. The grandchild writes a
 * StartReport with its pid, execs, and writes a second report with errno only if the exec failed.
 * The parent reaps the middle process and reads both reports from the pipe.
 */
#include "platform/linux/process/DetachedProcessStarter.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/module/DlModuleLoader.h"

extern char** environ;

namespace ovra {
namespace {

// What the grandchild reports through the pipe before its exec: its id, then
// (only when the exec failed) the errno.
struct StartReport {
    pid_t pid = -1;
    int error = 0;
};

// Runs in the forked middle process: only async-signal-safe calls.
[[noreturn]] void StartGrandchild(const char* path, char* const* argv, int reportFd) {
    if (::setsid() < 0) _exit(1);
    const pid_t pid = ::fork();
    // The middle process exits at once; the grandchild is not a session leader, so a terminal it
    // opens later cannot become its controlling one.
    if (pid != 0) _exit(pid < 0 ? 1 : 0);
    StartReport report{::getpid(), 0};
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (nothing >= 0 && nothing != 0) {
        ::dup2(nothing, 0);
        ::close(nothing);
    }
    // The pid goes out before execve; a successful exec closes the close-on-exec write end, so the
    // parent's second read sees end of file.
    if (::write(reportFd, &report, sizeof report) != sizeof report) _exit(127);
    ::execve(path, argv, environ);
    report.error = errno;
    if (::write(reportFd, &report, sizeof report) != sizeof report) _exit(127);
    _exit(127);
}

}  // namespace

std::string DetachedProcessStarter::FileNameFor(std::string_view program) {
    constexpr std::string_view kWindowsSuffix = ".exe";
    if (program.size() > kWindowsSuffix.size() && program.ends_with(kWindowsSuffix))
        program.remove_suffix(kWindowsSuffix.size());
    return std::string(program);
}

DetachedProcessStarter::DetachedProcessStarter() : DetachedProcessStarter(DlModuleLoader::ProgramFolder()) {}

DetachedProcessStarter::DetachedProcessStarter(std::string folder) : folder_(std::move(folder)) {}

StartResult DetachedProcessStarter::Start(std::string_view program, const std::vector<std::string>& arguments,
                                          int* processId) {
    const std::string name = FileNameFor(program);
    if (folder_.empty() || name.empty() || name.find('/') != std::string::npos) return StartResult::NotFound;
    const std::string path = folder_ + "/" + name;
    // Checked before forking, so a missing or non-executable file is reported as NotFound without
    // starting anything.
    if (::access(path.c_str(), X_OK) != 0) return StartResult::NotFound;

    // Everything the child needs is built before the fork.
    std::vector<std::string> argvStrings{name};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argvStrings) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return StartResult::Failed;
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return StartResult::Failed;
    }
    if (middle == 0) {
        ::close(report[0]);
        StartGrandchild(path.c_str(), argv.data(), report[1]);
    }
    ::close(report[1]);
    int status = 0;
    // Reaping the middle process here means the grandchild it left behind is never this program's
    // child.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }

    StartReport started;
    StartReport failed;
    ssize_t got;
    // If the middle process failed its fork, nobody ever writes; once every write end is closed
    // the read returns 0, and Start reports Failed.
    do {
        got = ::read(report[0], &started, sizeof started);
    } while (got < 0 && errno == EINTR);
    const bool gotPid = got == static_cast<ssize_t>(sizeof started);
    do {
        got = ::read(report[0], &failed, sizeof failed);  // end of file: the exec went through
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (!gotPid) return StartResult::Failed;
    if (got == static_cast<ssize_t>(sizeof failed))
        return failed.error == ENOENT || failed.error == EACCES ? StartResult::NotFound : StartResult::Failed;
    if (processId) *processId = started.pid;
    return StartResult::Ok;
}

}  // namespace ovra
