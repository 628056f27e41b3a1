#pragma once
// What another process costs, for the benchmarks that run whole programs.

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace ovra::bench {

// Whether the thread in /proc/<pid>/task/<id> is named `thread` (any name
// when `thread` is empty).
inline bool ThreadNamed(const std::string& task, const std::string& thread) {
    if (thread.empty()) return true;
    std::ifstream comm(task + "/comm");
    std::string name;
    return std::getline(comm, name) && name == thread;
}

// On-CPU time of the threads of a process (scheduler statistics, ns): all
// threads, or only those named `thread`.
inline double ProcessCpuSeconds(pid_t pid, const std::string& thread = {}) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            if (!ThreadNamed(tasks + "/" + e->d_name, thread)) continue;
            std::ifstream stat(tasks + "/" + e->d_name + "/schedstat");
            double ns = 0;
            if (stat >> ns) total += ns / 1e9;
        }
        closedir(dir);
    }
    return total;
}

// Times the threads of a process went to sleep and were woken again
// (voluntary context switches): all threads, or only those named `thread`.
inline double ProcessWakes(pid_t pid, const std::string& thread = {}) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            const std::string task = tasks + "/" + e->d_name;
            if (!ThreadNamed(task, thread)) continue;
            std::ifstream status(task + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atof(line.c_str() + 24);
        }
        closedir(dir);
    }
    return total;
}

}  // namespace ovra::bench
