#pragma once
// One run of the whole system inside devsim (virtual headset and microphone,
// a private sound server, timed events): the window program started by a
// script that then waits until the scenario ends it. The window program
// starts the lighting service itself.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/devsim/Timeline.h"
#include "tests/support/devsim/RunDevsim.h"

namespace ovra::test {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run of the system inside devsim: the window program started by a
// script that then waits until the scenario ends it.
class SystemRun {
public:
    using Clock = std::chrono::steady_clock;
    SystemRun(const std::string& dir, const std::string& devices, const std::string& events,
              const std::string& afterwards)
        : dir_(dir) {
        std::ofstream(dir_ + "/events") << events;
        // The program in a subshell that notes its exit code. The script waits
        // for the scenario's end (or for this test to be gone); a program still
        // running then is ended as the session's end would, and whatever does
        // not end in time is left to devsim, which stops it and says so.
        std::ofstream(dir_ + "/script")
            << "B='" << Bin("") << "'; D='" << dir_ << "'; T=" << getpid() << "\n"
            << "echo $PPID > \"$D/devsim.pid\"\n"
            << "echo \"$OVRA_IPC_NAMESPACE\" > \"$D/namespace\"\n"
            << "( \"$B/OVRA(ZIRUZAVUVU)\" 2>\"$D/program.log\" & echo $! > \"$D/program.pid\"\n"
            << "  wait $!; echo $? > \"$D/program.exit\" ) &\n"
            << "while [ ! -e \"$D/end\" ] && kill -0 $T 2>/dev/null; do sleep 0.1; done\n"
            << "[ -e \"$D/program.exit\" ] || kill -TERM \"$(cat \"$D/program.pid\")\"\n"
            << "for _ in $(seq 50); do [ -e \"$D/program.exit\" ] && break; sleep 0.1; done\n"
            << afterwards;
        devsim_ = std::async(std::launch::async, [this, devices] {
            return RunDevsim(devices + " --audio --config " + dir_ + "/config --events " + dir_ + "/events --log " +
                             dir_ + "/log -- /bin/sh " + dir_ + "/script");
        });
    }
    ~SystemRun() {
        if (devsim_.valid()) End();
    }

    // Ends the scenario: the script runs its last commands and ends; devsim
    // stops whatever is left running (the service, when it still runs).
    DevsimRun End() {
        std::ofstream(dir_ + "/end") << "\n";
        auto run = devsim_.get();
        std::cout << "--- timeline ---\n" << ShortTimeline(Timeline::Read(dir_ + "/log"));
        return run;
    }

    Timeline Now() const { return Timeline::Read(dir_ + "/log"); }
    // True once `holds` holds for the timeline so far, within `limit`.
    bool WaitFor(const std::function<bool(const Timeline&)>& holds, std::chrono::milliseconds limit) const {
        const auto until = Clock::now() + limit;
        do {
            if (holds(Now())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (Clock::now() < until);
        return holds(Now());
    }
    pid_t Pid(const char* file) const {
        const auto text = ReadFile(dir_ + "/" + file);
        return text.empty() ? 0 : std::stoi(text);
    }
    pid_t ProgramPid() const { return Pid("program.pid"); }
    pid_t DevsimPid() const { return Pid("devsim.pid"); }
    // The lighting service the program started: devsim adopts it, as it is
    // detached from the program.
    pid_t ServicePid() const {
        const std::string devsim = std::to_string(DevsimPid());
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string comm;
            std::getline(std::ifstream(entry.path() / "comm") >> std::ws, comm);
            if (comm != "lumiserv") continue;
            const std::string status = ReadFile(entry.path() / "status");
            if (status.find("\nPPid:\t" + devsim + "\n") != std::string::npos) return std::stoi(name);
        }
        return 0;
    }
    bool ProgramEnded() const { return std::filesystem::exists(dir_ + "/program.exit"); }
    std::string ProgramLog() const { return ReadFile(dir_ + "/program.log"); }

    // The timeline with long runs of device lines folded into one line each.
    static std::string ShortTimeline(const Timeline& timeline) {
        std::istringstream lines(timeline.text);
        std::vector<std::string> run;
        std::string out;
        auto flush = [&] {
            if (run.size() <= 4) {
                for (const auto& line : run) out += line + "\n";
            } else {
                out += run.front() + "\n  ... " + std::to_string(run.size() - 2) + " more device lines ...\n" +
                       run.back() + "\n";
            }
            run.clear();
        };
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("t=", 0) == 0) {
                run.push_back(line);
            } else {
                flush();
                out += line + "\n";
            }
        }
        flush();
        return out;
    }

private:
    std::string dir_;
    std::future<DevsimRun> devsim_;
};

}  // namespace ovra::test
