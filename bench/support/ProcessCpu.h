#pragma once
// What another process costs, for the benchmarks that run whole programs.

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <string>

namespace ovra::bench {

// On-CPU time of every thread of a process (scheduler statistics, ns).
inline double ProcessCpuSeconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream stat(tasks + "/" + e->d_name + "/schedstat");
            double ns = 0;
            if (stat >> ns) total += ns / 1e9;
        }
        closedir(dir);
    }
    return total;
}

}  // namespace ovra::bench
