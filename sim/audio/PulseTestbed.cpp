/*
 * Builds a private sound server for tests in a fresh temporary folder, holding its sockets, state,
 * config and logs. Start makes the testbed and Launch prepares the folder, saves and overrides the
 * PULSE_ variables, then starts either pulseaudio alone or pipewire, wireplumber and
 * pipewire-pulse on their own session bus. server_ lists the server pids in start order:
 * StopServer and KillDaemon end them in reverse, and RestartDaemon relaunches into the same
 * folder. Helpers drive pactl, parec, pacat and sox through SpawnWith and Run. The destructor
 * stops everything, restores the saved variables and deletes the folder.
 */
#include "sim/audio/PulseTestbed.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

// Serves as the default environment for spawned children and as the list the Environment class
// copies.
extern char** environ;

namespace ovra::sim {

namespace {

// Every variable Launch overrides; their earlier values are saved first, and the destructor puts
// them back.
constexpr const char* kVariables[] = {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH", "PULSE_COOKIE",
                                      "PULSE_CLIENTCONFIG"};

// The pointers point into `args`, so `args` must outlive the spawn call; the trailing null ends
// the list as posix_spawnp requires.
std::vector<char*> Argv(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Spawns with standard input from `stdinPath` (or /dev/null), standard output
// to `stdoutFd` (or /dev/null), standard error to `stderrPath` (or /dev/null),
// in `environment` (or this process's).
pid_t SpawnWith(const std::vector<std::string>& args, const std::string& stdinPath, int stdoutFd,
                const std::string& stderrPath = "", char* const* environment = environ) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY, 0);
    // A caller's descriptor becomes standard output; Run passes a pipe's write end here.
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Standard error is appended to a log created with owner-only mode, so a relaunch into the
    // same log keeps the earlier run's text.
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.empty() ? "/dev/null" : stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    auto argv = Argv(args);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0]; any nonzero result becomes -1, which every caller
    // tests as failure.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// This process's environment with some variables replaced.
class Environment {
public:
    // Keeps each entry whose name is not overridden, then appends the overrides, so each
    // overridden name appears exactly once.
    explicit Environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            if (std::none_of(overrides.begin(), overrides.end(), [&](const auto& o) { return o.first == name; }))
                entries_.push_back(entry);
        }
        for (const auto& [name, value] : overrides) entries_.push_back(name + "=" + value);
        // Pointers are taken only after entries_ stops growing, since a later push_back could move
        // the strings they point into.
        for (auto& e : entries_) pointers_.push_back(e.data());
        pointers_.push_back(nullptr);
    }
    // The array is valid only while this object lives; LaunchPipeWire keeps it alive across all
    // three spawns.
    char* const* get() const { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

// Polls every 5 ms until `path` exists; returns false early once `owner` has exited, since a
// process that ended will not create it.
bool WaitForPath(const std::string& path, pid_t owner, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(path)) return true;
        int status = 0;
        if (waitpid(owner, &status, WNOHANG) == owner) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

// Any value other than exactly "pipewire", or no value, selects PulseAudio.
SoundServer PulseTestbed::ServerFromEnvironment() {
    const char* name = std::getenv("OVRA_SOUND_SERVER");
    return name && std::string(name) == "pipewire" ? SoundServer::PipeWire : SoundServer::PulseAudio;
}

const char* PulseTestbed::ServerName(SoundServer server) {
    return server == SoundServer::PipeWire ? "pipewire" : "pulseaudio";
}

std::unique_ptr<PulseTestbed> PulseTestbed::Start(std::string* error) {
    return Start(ServerFromEnvironment(), error);
}

// The constructor only records the kind. A testbed is handed out only after Launch succeeds; a
// failed one is destroyed on return, which stops what did start and removes its folder.
std::unique_ptr<PulseTestbed> PulseTestbed::Start(SoundServer server, std::string* error) {
    std::unique_ptr<PulseTestbed> bed(new PulseTestbed(server));
    if (!bed->Launch(error)) return nullptr;
    return bed;
}

// PipeWire's PulseAudio server listens under run/pulse, the PULSE_RUNTIME_PATH that LaunchPipeWire
// gives it; pulseaudio listens in run. A folder /tmp/ovra-pulse-abc123 gives
// unix:/tmp/ovra-pulse-abc123/run/native for PulseAudio.
std::string PulseTestbed::ServerAddress() const {
    return "unix:" + folder_ + (kind_ == SoundServer::PipeWire ? "/run/pulse/native" : "/run/native");
}

bool PulseTestbed::Launch(std::string* error) {
    // mkdtemp replaces the six X's in place, so pattern names the created folder afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "ovra-pulse-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        *error = "mkdtemp failed";
        return false;
    }
    folder_ = pattern;
    for (const char* sub : {"/run", "/state", "/config"}) {
        std::filesystem::create_directories(folder_ + sub);
        // A runtime folder must be the owner's alone, or PipeWire refuses it.
        std::filesystem::permissions(folder_ + sub, std::filesystem::perms::owner_all);
    }

    // Saved before any setenv so the destructor can restore the caller's values; an unset variable
    // is recorded as the one-byte marker "\x01", which the destructor unsets again.
    for (const char* name : kVariables) {
        const char* old = std::getenv(name);
        savedEnvironment_.emplace_back(name, old ? std::string(old) : std::string("\x01"));
    }
    // These point clients in this process, and children spawned with environ, at the private
    // server.
    setenv("PULSE_RUNTIME_PATH", (folder_ + "/run").c_str(), 1);
    setenv("PULSE_STATE_PATH", (folder_ + "/state").c_str(), 1);
    setenv("PULSE_SERVER", ServerAddress().c_str(), 1);
    setenv("PULSE_COOKIE", (folder_ + "/cookie").c_str(), 1);
    // A client configuration of /dev/null means no per-user client settings are read.
    setenv("PULSE_CLIENTCONFIG", "/dev/null", 1);
    return kind_ == SoundServer::PipeWire ? LaunchPipeWire(error) : LaunchPulseAudio(error);
}

// The folder, saved environment and session bus stay; only the server processes are replaced.
bool PulseTestbed::RestartDaemon(std::string* error) {
    StopServer();
    if (kind_ != SoundServer::PipeWire) return LaunchPulseAudio(error);
    // A graph that ended may leave its sockets behind, and a socket path that
    // exists already would be taken for the new graph listening: the session
    // manager started then can find nobody and end. Start afresh, and once
    // more when a piece of the stack still ends at start.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The second attempt first stops whatever part of the stack the first one left running.
        if (attempt > 0) StopServer();
        for (const char* socket : {"/run/pipewire-0", "/run/pipewire-0-manager"}) {
            std::error_code ignored;
            // A socket that is already gone is not an error; the error_code overload keeps remove
            // from throwing.
            std::filesystem::remove(folder_ + socket, ignored);
        }
        if (LaunchPipeWire(error)) return true;
    }
    return false;
}

bool PulseTestbed::LaunchPulseAudio(std::string* error) {
    const pid_t daemon =
        SpawnWith({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--realtime=no", "--high-priority=no",
                   "--log-target=file:" + folder_ + "/pa.log", "-L", "module-native-protocol-unix"},
                  "", -1);
    if (daemon < 0) {
        *error = "cannot start pulseaudio";
        return false;
    }
    // Recorded before the wait, so a daemon that never answers is still stopped by StopServer or
    // the destructor.
    server_.push_back(daemon);
    return WaitUntilServing(std::chrono::seconds(20), error);
}

bool PulseTestbed::LaunchPipeWire(std::string* error) {
    const std::string run = folder_ + "/run";
    const std::string busAddress = "unix:path=" + folder_ + "/bus";
    // The session bus starts only while bus_ holds no process, and is then reused by every
    // RestartDaemon.
    if (bus_ < 0) {
        bus_ = SpawnWith({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress}, "", -1,
                         folder_ + "/dbus.log");
        if (bus_ < 0 || !WaitForPath(folder_ + "/bus", bus_, std::chrono::seconds(10))) {
            *error = "cannot start a session bus for PipeWire (see " + folder_ + "/dbus.log)";
            return false;
        }
    }
    // Only the PipeWire children get these: they place the runtime, state and config folders
    // inside the testbed folder, and run/pulse matches the address ServerAddress gives clients.
    const Environment environment({{"XDG_RUNTIME_DIR", run},
                                   {"XDG_STATE_HOME", folder_ + "/state"},
                                   {"XDG_CONFIG_HOME", folder_ + "/config"},
                                   {"DBUS_SESSION_BUS_ADDRESS", busAddress},
                                   {"PIPEWIRE_RUNTIME_DIR", run},
                                   {"PULSE_RUNTIME_PATH", run + "/pulse"}});
    // The graph first, then its session manager, then the PulseAudio face;
    // each waits for the one before to listen.
    const pid_t graph = SpawnWith({"pipewire"}, "", -1, folder_ + "/pipewire.log", environment.get());
    // A graph that started but never created its socket is still recorded, so StopServer ends it.
    if (graph < 0 || !WaitForPath(run + "/pipewire-0", graph, std::chrono::seconds(10))) {
        *error = "pipewire did not start (see " + folder_ + "/pipewire.log)";
        if (graph > 0) server_.push_back(graph);
        return false;
    }
    server_.push_back(graph);
    const pid_t manager = SpawnWith({"wireplumber"}, "", -1, folder_ + "/wireplumber.log", environment.get());
    if (manager < 0) {
        *error = "cannot start wireplumber";
        return false;
    }
    server_.push_back(manager);
    const pid_t pulse = SpawnWith({"pipewire-pulse"}, "", -1, folder_ + "/pipewire-pulse.log", environment.get());
    if (pulse < 0) {
        *error = "cannot start pipewire-pulse";
        return false;
    }
    server_.push_back(pulse);
    // pactl reaches pipewire-pulse through the PULSE_SERVER that Launch set.
    if (!WaitUntilServing(std::chrono::seconds(20), error)) return false;
    // The session manager is ready once it has put up the stand-in sink; a
    // sink loaded before that may not be linked to its streams.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string sinks;
    while (std::chrono::steady_clock::now() < end) {
        // A nonempty sink list shows that wireplumber has set up the graph; a failed pactl and an
        // empty list both mean wait and ask again.
        if (Run({"pactl", "list", "short", "sinks"}, &sinks) && !sinks.empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *error = "wireplumber did not set up the graph in time (see " + folder_ + "/wireplumber.log)";
    return false;
}

// Each round checks whether a recorded process has ended; if one has, the start fails. Otherwise
// it asks the server with pactl info, bounded at 5 s, and polls every 10 ms until `limit`.
bool PulseTestbed::WaitUntilServing(std::chrono::seconds limit, std::string* error) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (pid_t pid : server_) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // That pid is already reaped by waitpid, so it is dropped to keep StopServer from
                // signalling it.
                std::erase(server_, pid);
                *error = std::string(ServerName(kind_)) + " exited at start (see the logs in " + folder_ + ")";
                return false;
            }
        }
        if (Run({"pactl", "info"}, nullptr, std::chrono::seconds(5))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *error = std::string(ServerName(kind_)) + " did not answer in time";
    return false;
}

// Reverse start order: for PipeWire, pipewire-pulse ends first, then wireplumber, then pipewire.
void PulseTestbed::StopServer() {
    // The clients' server first, the graph last.
    for (auto it = server_.rbegin(); it != server_.rend(); ++it) {
        kill(*it, SIGTERM);
        WaitChild(*it, std::chrono::seconds(5));  // kills it when it does not end in time
    }
    server_.clear();
}

// The servers go first, then the bus they use, then the saved environment is restored, and last
// the folder with its sockets and logs is removed.
PulseTestbed::~PulseTestbed() {
    StopServer();
    if (bus_ > 0) {
        kill(bus_, SIGTERM);
        WaitChild(bus_, std::chrono::seconds(5));
    }
    for (const auto& [name, value] : savedEnvironment_) {
        if (value == "\x01")
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

// The child inherits this process's environment, so it reaches the testbed server through
// PULSE_SERVER.
pid_t PulseTestbed::Spawn(const std::vector<std::string>& argv) {
    return SpawnWith(argv, "", -1);
}

// Polls every 2 ms and returns true only for a normal exit with status 0. Once `limit` passes, the
// child gets SIGKILL, is reaped, and the result is false; a pid that cannot be waited for gives
// false at once.
bool PulseTestbed::WaitChild(pid_t pid, std::chrono::milliseconds limit) {
    if (pid <= 0) return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0) return false;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Gives the child 5 s to end after SIGTERM before WaitChild kills it.
void PulseTestbed::StopChild(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    WaitChild(pid, std::chrono::seconds(5));
}

// Collects a command's standard output through a pipe; true only when it exits with 0 within
// `limit`. The parent closes the write end at once, so reading ends when the child exits, and
// O_CLOEXEC keeps the pipe out of other children.
bool PulseTestbed::Run(const std::vector<std::string>& argv, std::string* out, std::chrono::milliseconds limit) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t pid = SpawnWith(argv, "", fds[1]);
    close(fds[1]);
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    // When spawning failed, pid is -1: nothing is read and WaitChild returns false.
    while (pid > 0) {
        // Bounded: a command that hangs with its output open is killed below.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        // A timeout or a poll error stops reading; WaitChild then gets only the time left and
        // kills a command that is still running.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[512];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (out) *out = text;
    // At least 1 ms, so an exhausted budget still gets one check before SIGKILL rather than a
    // negative limit.
    return WaitChild(pid, std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     end - std::chrono::steady_clock::now())));
}

// pactl prints the new module's index, and stoi reads "27\n" as 27; a failed run or output that is
// not a number gives -1.
int PulseTestbed::LoadNullSink(const std::string& name, unsigned rate, unsigned channels, const std::string& format) {
    std::string out;
    if (!Run({"pactl", "load-module", "module-null-sink", "sink_name=" + name, "rate=" + std::to_string(rate),
              "channels=" + std::to_string(channels), "format=" + format},
             &out))
        return -1;
    try {
        return std::stoi(out);
    } catch (...) {
        return -1;
    }
}

bool PulseTestbed::UnloadModule(int index) {
    return Run({"pactl", "unload-module", std::to_string(index)});
}

bool PulseTestbed::SetDefaultSink(const std::string& name) {
    // PipeWire's PulseAudio server may not know a sink it has just loaded for
    // a moment (the node is created on the graph's own thread): ask again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        if (Run({"pactl", "set-default-sink", name})) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string PulseTestbed::DefaultSink() {
    std::string out;
    if (!Run({"pactl", "get-default-sink"}, &out)) return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

namespace {
std::size_t CountLines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}
}  // namespace

// Counts source outputs before starting parec on the sink's monitor, then waits up to 10 s for the
// count to grow, the sign that the recorder has connected; the caller ends the returned process,
// for example with StopChild.
pid_t PulseTestbed::KeepResponsive(const std::string& sink) {
    std::string before;
    Run({"pactl", "list", "short", "source-outputs"}, &before);
    const pid_t pid = SpawnWith({"parec", "--raw", "--latency-msec=10", "--device=" + sink + ".monitor"}, "", -1);
    if (pid < 0) return pid;
    // Once the recorder is connected, a suspend and resume makes the sink
    // start its next block now, at the low latency, instead of finishing the
    // 2 s block it is in.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string now;
    while (std::chrono::steady_clock::now() < end) {
        if (Run({"pactl", "list", "short", "source-outputs"}, &now) && CountLines(now) > CountLines(before)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Run({"pactl", "suspend-sink", sink, "1"});
    Run({"pactl", "suspend-sink", sink, "0"});
    return pid;
}

// Each tone gets its own numbered file in the testbed folder, so earlier files stay valid. sox
// writes raw 32-bit floats to match PlayFile's float32le; a failed sox gives an empty name, which
// PlayFile rejects.
std::string PulseTestbed::MakeTone(double hertz, double seconds, double volume, unsigned rate, unsigned channels) {
    const std::string file = folder_ + "/tone" + std::to_string(tones_++) + ".raw";
    // Streams print the doubles in their shortest form, 440 rather than the 440.000000 of
    // to_string.
    std::ostringstream hz, secs, vol;
    hz << hertz;
    secs << seconds;
    vol << volume;
    if (!Run({"sox", "-n", "-t", "raw", "-r", std::to_string(rate), "-c", std::to_string(channels), "-e",
              "floating-point", "-b", "32", file, "synth", secs.str(), "sine", hz.str(), "vol", vol.str()},
             nullptr, std::chrono::seconds(60)))
        return {};
    return file;
}

pid_t PulseTestbed::PlayFile(const std::string& sink, const std::string& file, unsigned rate, unsigned channels,
                             int latencyMs) {
    if (file.empty()) return -1;
    // The file becomes the player's standard input. Raw data carries no header, so rate and
    // channels must be the ones the file was made with.
    return SpawnWith(
        {"pacat", "--playback", "--raw", "--format=float32le", "--rate=" + std::to_string(rate),
         "--channels=" + std::to_string(channels), "--latency-msec=" + std::to_string(latencyMs), "--device=" + sink},
        file, -1);
}

pid_t PulseTestbed::PlayTone(const std::string& sink, double hertz, double seconds, double volume, unsigned rate,
                             unsigned channels, int latencyMs) {
    return PlayFile(sink, MakeTone(hertz, seconds, volume, rate, channels), rate, channels, latencyMs);
}

// Unlike StopServer, sends SIGKILL without warning and reaps each process, so a test can see a
// server that crashed; the bus is left running.
void PulseTestbed::KillDaemon() {
    for (auto it = server_.rbegin(); it != server_.rend(); ++it) {
        kill(*it, SIGKILL);
        int status = 0;
        waitpid(*it, &status, 0);
    }
    server_.clear();
}

}  // namespace ovra::sim
