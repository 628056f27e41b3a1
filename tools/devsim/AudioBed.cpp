/*
 * The audio bed runs a private sound server whose default output is a null sink, plus a listener
 * process for that sink and at most one tone process group. Start builds the server, then adds the
 * output. Tone, Silence, RemoveOutput, StopServer and StartServer each take the mutex and end any
 * running tone first. StartServer loads the sink again after a restart. IsOwnProcess lets callers
 * skip the server, the listener and the tone processes.
 */
#include "tools/devsim/AudioBed.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace ovra::devsim {
namespace {

// The same name is used to load the sink, make it the default, attach the listener and direct
// pacat.
constexpr const char* kSink = "devsim_output";

// The tone generator and its player in a process group of their own, so that
// stopping the tone stops both.
pid_t PlaySine(double hertz) {
    char command[512];
    // sox synthesises 86400 seconds of stereo float sine at 48000 Hz and half volume, so the tone
    // plays until it is killed. pacat's format flags match sox's output.
    std::snprintf(command, sizeof command,
                  "sox -q -n -t raw -r 48000 -c 2 -e floating-point -b 32 - synth 86400 sine %g vol 0.5 | "
                  "pacat --playback --raw --format=float32le --rate=48000 --channels=2 --latency-msec=20 "
                  "--device=%s",
                  hertz, kSink);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Process group 0 makes the shell lead a new group whose id is its pid. player_ can then
    // signal and recognise the whole pipeline.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipeline's standard streams go to /dev/null, so its messages never reach devsim's
    // output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"sh", "-c", command, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "sh", &actions, &attributes, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Only a failure to spawn the shell returns -1; a missing sox or pacat inside the shell is not
    // seen here.
    return rc == 0 ? pid : -1;
}

}  // namespace

// The constructor is private, so beds only come from Start. The lock is taken because AddOutput
// expects the mutex to be held.
std::unique_ptr<AudioBed> AudioBed::Start(DeviceLines& lines, std::string& error) {
    std::unique_ptr<AudioBed> audio(new AudioBed(lines));
    audio->bed_ = sim::PulseTestbed::Start(&error);
    if (!audio->bed_) return nullptr;
    std::lock_guard lock(audio->mutex_);
    if (!audio->AddOutput(error)) return nullptr;
    lines.Note("sound server at " + audio->bed_->ServerAddress() + ", playback device " + kSink);
    return audio;
}

AudioBed::~AudioBed() {
    std::lock_guard lock(mutex_);
    StopPlayerLocked();
    if (listener_ > 0) sim::PulseTestbed::StopChild(listener_);
}

bool AudioBed::AddOutput(std::string& error) {
    sinkModule_ = bed_->LoadNullSink(kSink);
    if (sinkModule_ < 0) {
        error = "cannot add the playback device to the sound server";
        return false;
    }
    if (!bed_->SetDefaultSink(kSink)) {
        error = "the sound server does not take the new playback device as its default";
        return false;
    }
    // An old listener is stopped before its replacement starts, so a server restart still leaves
    // only one listener.
    if (listener_ > 0) sim::PulseTestbed::StopChild(listener_);
    listener_ = bed_->KeepResponsive(kSink);
    return true;
}

// This must run with the mutex held; it returns at once when no tone is running.
void AudioBed::StopPlayerLocked() {
    if (player_ <= 0) return;
    // sox and pacat finish gracefully on SIGTERM, which can take them a
    // while; nothing of theirs is worth keeping.
    kill(-player_, SIGKILL);
    // The shell and, once it is gone, its orphans (devsim is their
    // subreaper) are all in the group.
    while (waitpid(-player_, nullptr, 0) > 0 || errno == EINTR) {
    }
    // Clearing the id keeps a later stop or IsOwnProcess from acting on a group that is gone.
    player_ = -1;
}

void AudioBed::Tone(double hertz) {
    std::lock_guard lock(mutex_);
    StopPlayerLocked();
    player_ = PlaySine(hertz);
    if (player_ < 0) lines_.Note("cannot play the tone (sox and pacat needed)");
}

void AudioBed::Silence() {
    std::lock_guard lock(mutex_);
    StopPlayerLocked();
}

void AudioBed::RemoveOutput() {
    std::lock_guard lock(mutex_);
    StopPlayerLocked();
    // The module id is cleared only when unloading succeeds.
    if (sinkModule_ >= 0 && bed_->UnloadModule(sinkModule_)) sinkModule_ = -1;
    else lines_.Note("the playback device could not be removed");
}

void AudioBed::StopServer() {
    std::lock_guard lock(mutex_);
    StopPlayerLocked();
    if (listener_ > 0) sim::PulseTestbed::StopChild(listener_);
    listener_ = -1;
    // The sink module died with the daemon, so its id is cleared; a later RemoveOutput then only
    // writes a note.
    bed_->KillDaemon();
    sinkModule_ = -1;
}

void AudioBed::StartServer() {
    std::lock_guard lock(mutex_);
    std::string error;
    // AddOutput runs only if the restart succeeds, and either step fills the error that is
    // reported.
    if (!bed_->RestartDaemon(&error) || !AddOutput(error)) lines_.Note("the sound server did not come back: " + error);
}

bool AudioBed::IsOwnProcess(pid_t pid) const {
    std::lock_guard lock(mutex_);
    // The tone's generator and player run in the player's process group.
    return bed_->IsServerProcess(pid) || pid == listener_ || (player_ > 0 && getpgid(pid) == player_);
}

}  // namespace ovra::devsim
