#pragma once
// A DebugLog on the program's standard output, for diagnostics that belong
// there rather than in the debug log (the capture's): a program started
// without a console simply loses them.

#include <mutex>

#include "platform/DebugLog.h"

namespace ovra {

class StdoutConsole final : public DebugLog {
public:
    void Write(std::string_view text) override;

private:
    std::mutex mutex_;
};

}  // namespace ovra
