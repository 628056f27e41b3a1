// devsim: virtual devices for the demo, manual tries and system tests. It
// hosts device models behind umockdev, runs a command inside that testbed and
// prints what the devices show whenever it changes. See DevsimOptions.h.

#include <pthread.h>
#include <sys/prctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/core/SteadyClock.h"
#include "platform/linux/window_bus/RuntimeFolder.h"
#include "sim/session_bus/LogindModel.h"
#include "sim/session_bus/PrivateBus.h"
#include "sim/umockdev/UmockdevHidHost.h"
#include "tools/devsim/AudioBed.h"
#include "tools/devsim/DeviceLines.h"
#include "tools/devsim/DevsimOptions.h"
#include "tools/devsim/EventPlayer.h"
#include "tools/devsim/VirtualDevices.h"

extern char** environ;

namespace ovra::devsim {
namespace {

constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";

// Lines devsim prints; set up first thing in Main.
DeviceLines* g_lines = nullptr;
void Say(const std::string& line) { g_lines->Note(line); }

// The testbed only works for a process that runs under the preload library,
// devsim itself included (it sends the hot-plug uevents): restart under it,
// as umockdev-wrapper would.
void EnsurePreloaded(char** argv) {
    if (sim::UmockdevHidHost::InMockEnvironment()) return;
    const char* old = std::getenv("LD_PRELOAD");
    const std::string preload = std::string(kPreloadLibrary) + (old && *old ? std::string(":") + old : "");
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // An ASan build would object to a library loaded ahead of its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions =
        std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "devsim: cannot restart under %s: %s\n", kPreloadLibrary, std::strerror(errno));
    std::exit(1);
}

std::string ProgramDir() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string exe(path, static_cast<std::size_t>(length));
    return exe.substr(0, exe.rfind('/'));
}

std::atomic<pid_t> g_child{0};
std::atomic<int> g_stopSignal{0};

void OnStopSignal(int signal) {
    g_stopSignal = signal;
    const pid_t child = g_child.load();
    if (child > 0) kill(child, signal);
}

// Runs `command` inside the testbed (it inherits UMOCKDEV_DIR and
// LD_PRELOAD) and returns its exit code (128 + signal when killed).
int RunInside(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    // devsim keeps the plug signals blocked for its own use; the command
    // starts with none blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        Say("cannot start '" + command[0] + "': " + std::strerror(error));
        return 127;
    }
    g_child = pid;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_child = 0;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// SIGUSR1 unplugs the headset or plugs it in again, SIGUSR2 the microphone,
// so that a test or a person can try hot-plug while a program runs.
class PlugControl {
public:
    // The signals must be blocked in every thread before this is created.
    explicit PlugControl(VirtualDevices& devices) : devices_(devices), thread_([this] { Loop(); }) {}
    ~PlugControl() {
        stop_ = true;
        pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
    }

    static sigset_t Signals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR1);
        sigaddset(&set, SIGUSR2);
        return set;
    }

private:
    void Loop() {
        const sigset_t set = Signals();
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            if (stop_) return;
            devices_.Toggle(signal == SIGUSR1 ? EventDevice::Headset : EventDevice::Mic);
        }
    }

    VirtualDevices& devices_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int RunDemo() {
    const std::string ovractl = ProgramDir() + "/ovractl";
    if (access(ovractl.c_str(), X_OK) != 0) {
        Say("the demo needs ovractl next to devsim (" + ovractl + "), which is missing");
        return 1;
    }
    const std::vector<std::vector<std::string>> steps = {
        {"list"},
        {"set", "breathing", "FF4000"},
        {"get"},
        {"set", "static", "00A0FF"},
        {"get"},
    };
    int failures = 0;
    for (const auto& step : steps) {
        std::string shown = "$ ovractl";
        for (const auto& arg : step) shown += " " + arg;
        Say(shown);
        std::vector<std::string> command{ovractl};
        command.insert(command.end(), step.begin(), step.end());
        const int code = RunInside(command);
        if (code != 0) {
            Say("ovractl exited with " + std::to_string(code));
            ++failures;
        }
        if (g_stopSignal) break;
    }
    Say(failures == 0 ? "demo done" : "demo failed");
    return failures == 0 ? 0 : 1;
}

int Serve() {
    Say("devices are up; run programs inside with:");
    for (const char* name : {"UMOCKDEV_DIR", "LD_PRELOAD", "OVRA_CONFIG_DIR", "OVRA_IPC_NAMESPACE",
                             "OVRA_PROXY_INSTANCE", "OVRA_PRIVATE_DIR", "DBUS_SYSTEM_BUS_ADDRESS",
                             "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER"}) {
        const char* value = std::getenv(name);
        if (value) Say(std::string("  export ") + name + "='" + value + "'");
    }
    Say("Ctrl-C ends devsim");
    while (!g_stopSignal) pause();
    return 0;
}

// A fresh folder of devsim's own for settings, the proxy's private folder and
// what else the programs inside keep; removed at the end.
std::string MakeScratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "devsim-XXXXXX").string();
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// Everything the programs inside share stays inside this run: named objects,
// windows, the proxy and its folder, the settings.
void IsolateRun(const Options& options, const std::string& scratch) {
    const std::string tag = "devsim-" + std::to_string(getpid()) + "-" + scratch.substr(scratch.rfind('-') + 1);
    setenv("OVRA_IPC_NAMESPACE", tag.c_str(), 1);
    setenv("OVRA_PROXY_INSTANCE", tag.c_str(), 1);
    setenv("OVRA_PRIVATE_DIR", (scratch + "/private").c_str(), 1);
    const std::string config = options.configDir.empty() ? scratch + "/config" : options.configDir;
    std::filesystem::create_directories(config);
    setenv("OVRA_CONFIG_DIR", config.c_str(), 1);
    // The desktop's per-user settings too (the log-on start among them): a
    // virtual run leaves the user's own untouched.
    const std::string desktopConfig = config + "/xdg-config";
    std::filesystem::create_directories(desktopConfig);
    setenv("XDG_CONFIG_HOME", desktopConfig.c_str(), 1);
}

std::optional<std::vector<ScriptedEvent>> LoadEvents(const Options& options, std::string& error) {
    if (options.eventsFile.empty()) return std::vector<ScriptedEvent>{};
    std::ifstream in(options.eventsFile);
    if (!in) {
        error = "cannot read the events file '" + options.eventsFile + "'";
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto events = ParseEventScript(text.str(), error);
    if (!events) error = options.eventsFile + ": " + error;
    return events;
}

// Refuses an event file that asks for what this run does not have.
bool CheckEvents(const std::vector<ScriptedEvent>& events, const Options& options, const VirtualDevices& devices,
                 bool havePower, std::string& error) {
    for (const auto& event : events) {
        const std::string where = options.eventsFile + ": line " + std::to_string(event.line) + ": ";
        if (event.NeedsAudio() && !options.audio) error = where + Describe(event) + " needs --audio";
        else if ((event.kind == EventKind::Plug || event.kind == EventKind::Unplug) && !devices.CanReplug(event.device))
            error = where + Describe(event) + ": this run has no such device that can be re-plugged";
        else if ((event.kind == EventKind::Suspend || event.kind == EventKind::Resume) && !havePower)
            error = where + Describe(event) + " needs dbus-daemon, which could not be started";
        if (!error.empty()) return false;
    }
    return true;
}

// How long logind lets a sleep wait for delay locks by default.
constexpr std::chrono::seconds kSleepDelayBound{5};

void PlayEvent(const ScriptedEvent& event, VirtualDevices& devices, sim::LogindModel* logind, AudioBed* audio) {
    switch (event.kind) {
        case EventKind::Unplug: devices.SetPlugged(event.device, false); break;
        case EventKind::Plug: devices.SetPlugged(event.device, true); break;
        case EventKind::Suspend: {
            const auto start = std::chrono::steady_clock::now();
            const bool released = logind->Suspend(kSleepDelayBound);
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            Say(released ? "sleeping (the delay locks were released after " + std::to_string(waited.count()) + " ms)"
                         : "sleeping although a delay lock was still held after " +
                               std::to_string(waited.count()) + " ms");
            break;
        }
        case EventKind::Resume: logind->Resume(); break;
        case EventKind::Tone: audio->Tone(event.hertz); break;
        case EventKind::Silence: audio->Silence(); break;
        case EventKind::NoOutput: audio->RemoveOutput(); break;
        case EventKind::AudioServerStop: audio->StopServer(); break;
        case EventKind::AudioServerStart: audio->StartServer(); break;
    }
}

// Our children that are not devsim's own helpers: what the command started
// and left behind (devsim is their subreaper, so even detached ones end here).
std::vector<pid_t> LeftOverChildren(const std::function<bool(pid_t)>& isHelper) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent = 0;
        rest >> state >> parent;
        const pid_t pid = std::stoi(name);
        if (parent != getpid() || isHelper(pid)) continue;
        // One that ended by itself is not left running: only collect it.
        if (state == 'Z') waitpid(pid, nullptr, WNOHANG);
        else found.push_back(pid);
    }
    return found;
}

void StopLeftOvers(const std::function<bool(pid_t)>& isHelper) {
    for (int round = 0; round < 5; ++round) {
        auto left = LeftOverChildren(isHelper);
        if (left.empty()) return;
        for (pid_t pid : left) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            std::getline(comm, name);
            Say("stopping process " + std::to_string(pid) + " (" + name + ") that the command left running");
            kill(pid, SIGTERM);
        }
        for (pid_t pid : left) {
            int waited = 0;
            while (waitpid(pid, nullptr, WNOHANG) == 0 && waited < 300) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ++waited;
            }
            if (waited == 300) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }
}

int Main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto options = ParseOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "devsim: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (options->help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const auto events = LoadEvents(*options, error);
    if (!events) {
        std::fprintf(stderr, "devsim: %s\n", error.c_str());
        return 2;
    }
    EnsurePreloaded(argv);
    DeviceLines lines(options->logFile);
    if (!lines.Ok()) {
        std::fprintf(stderr, "devsim: cannot write the log file '%s'\n", options->logFile.c_str());
        return 2;
    }
    g_lines = &lines;
    // Whatever the command starts, detached or not, comes back to us to stop.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const sigset_t plugSignals = PlugControl::Signals();
    pthread_sigmask(SIG_BLOCK, &plugSignals, nullptr);  // before any thread starts

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const std::string scratch = MakeScratch();
    if (scratch.empty()) {
        std::fprintf(stderr, "devsim: cannot make a temporary folder\n");
        return 1;
    }
    IsolateRun(*options, scratch);

    // One private bus stands for the system bus (logind) and the session bus
    // (desktop notices) of the programs inside.
    auto bus = sim::PrivateBus::Start(&error);
    std::unique_ptr<sim::LogindModel> logind;
    if (bus) logind = sim::LogindModel::Start(bus->Address(), &error);
    if (logind) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus->Address().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", bus->Address().c_str(), 1);
    } else {
        Say("no power events: " + error);
    }

    std::unique_ptr<AudioBed> audio;
    if (options->audio) {
        audio = AudioBed::Start(lines, error);
        if (!audio) {
            std::fprintf(stderr, "devsim: %s\n", error.c_str());
            std::filesystem::remove_all(scratch);
            return 1;
        }
    }

    int code = 1;
    {
        SteadyClock clock;
        auto devices = VirtualDevices::Create(*options, lines, clock, error);
        if (!devices || !CheckEvents(*events, *options, *devices, logind != nullptr, error)) {
            std::fprintf(stderr, "devsim: %s\n", error.c_str());
            std::filesystem::remove_all(scratch);
            return 2;
        }
        setenv("UMOCKDEV_DIR", devices->RootDir().c_str(), 1);  // inherited by what we run
        PlugControl plugControl(*devices);
        {
            EventPlayer player(*events, lines, [&](const ScriptedEvent& event) {
                PlayEvent(event, *devices, logind.get(), audio.get());
            });
            if (options->demo) code = RunDemo();
            else if (!options->command.empty()) code = RunInside(options->command);
            else code = Serve();
        }
        StopLeftOvers([&](pid_t pid) {
            return (bus && pid == bus->DaemonPid()) || (audio && audio->IsOwnProcess(pid));
        });
    }
    // The run's window folder (its own, by the run's namespace) outlives the
    // windows that were in it: their lock files stay behind.
    if (const std::string windows = WindowFolder(); !windows.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(windows, ignored);
    }
    logind.reset();
    bus.reset();
    audio.reset();
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return code;
}

}  // namespace
}  // namespace ovra::devsim

int main(int argc, char** argv) { return ovra::devsim::Main(argc, argv); }
