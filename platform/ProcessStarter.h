#pragma once
// Port: starting another program of the installation (the UI program starts
// the lighting service). The program is looked up in the caller's own folder
// only, never on the search path or in the current folder; "X.exe" names the
// file "X". It starts detached: it outlives the caller, has no terminal, reads
// nothing from the caller's input, and keeps the caller's environment and
// working folder.

#include <string>
#include <string_view>
#include <vector>

namespace ovra {

enum class StartResult {
    Ok,
    NotFound,  // no such program in the folder (or not executable)
    Failed,    // the start itself failed
};

class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;

    // `processId` (optional) receives the started process's id on Ok.
    virtual StartResult Start(std::string_view program, const std::vector<std::string>& arguments,
                              int* processId = nullptr) = 0;
};

}  // namespace ovra
