/*
 * Writes text to standard output under a mutex, flushing after each write.
 */
#include "platform/linux/core/StdoutConsole.h"

#include <cstdio>

namespace ovra {

void StdoutConsole::Write(std::string_view text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace ovra
