#pragma once
// A private folder for a benchmark run's files (under TMPDIR), removed at
// exit. Kept in a string that is never destroyed, so that the exit handler
// can still read it.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ovra::bench {

inline const std::string& BenchFolder() {
    static const std::string* folder = [] {
        const char* base = std::getenv("TMPDIR");
        auto* path = new std::string(std::string(base && *base ? base : "/tmp") + "/ovra-bench-XXXXXX");
        if (!::mkdtemp(path->data())) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(BenchFolder(), ignored);
        });
        return path;
    }();
    return *folder;
}

}  // namespace ovra::bench
