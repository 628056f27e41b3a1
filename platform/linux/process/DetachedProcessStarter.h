#pragma once
// ProcessStarter on fork/exec: the program runs as a grandchild in a session
// of its own (setsid), so it has no controlling terminal, and it is never our
// child to reap: the middle process ends at once and is waited for here. The
// exec's outcome comes back through a close-on-exec pipe, so a missing or
// unrunnable program is reported, not lost.

#include <string>

#include "platform/ProcessStarter.h"

namespace ovra {

class DetachedProcessStarter final : public ProcessStarter {
public:
    DetachedProcessStarter();                      // the running program's folder
    explicit DetachedProcessStarter(std::string folder);

    StartResult Start(std::string_view program, const std::vector<std::string>& arguments,
                      int* processId = nullptr) override;

    // "X.exe" -> "X": the file a program name stands for in the folder.
    static std::string FileNameFor(std::string_view program);

private:
    std::string folder_;
};

}  // namespace ovra
