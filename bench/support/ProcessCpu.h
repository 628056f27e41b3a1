#pragma once
// What another process costs, for the benchmarks that run whole programs.

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace ovra::bench {

// Calls `visit` with the folder /proc/<pid>/task/<id> of every thread of a
// process, or only of those named `thread`.
template <typename Visit>
void ForEachThread(pid_t pid, const std::string& thread, Visit visit) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = tasks + "/" + e->d_name;
        if (!thread.empty()) {
            std::ifstream comm(task + "/comm");
            std::string name;
            if (!std::getline(comm, name) || name != thread) continue;
        }
        visit(task);
    }
    closedir(dir);
}

// On-CPU time of the threads of a process (scheduler statistics, ns): all
// threads, or only those named `thread`.
inline double ProcessCpuSeconds(pid_t pid, const std::string& thread = {}) {
    double total = 0;
    ForEachThread(pid, thread, [&](const std::string& task) {
        std::ifstream stat(task + "/schedstat");
        double ns = 0;
        if (stat >> ns) total += ns / 1e9;
    });
    return total;
}

// Times the threads of a process went to sleep and were woken again
// (voluntary context switches): all threads, or only those named `thread`.
inline double ProcessWakes(pid_t pid, const std::string& thread = {}) {
    double total = 0;
    ForEachThread(pid, thread, [&](const std::string& task) {
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atof(line.c_str() + 24);
    });
    return total;
}

}  // namespace ovra::bench
