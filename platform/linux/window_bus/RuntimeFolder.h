#pragma once
// Where the windows of one user live on Linux: a folder in the user's runtime
// folder ($XDG_RUNTIME_DIR, else a private folder under /tmp) that only the
// user may enter. Each titled window is two files there: "<name>.sock", the
// listening socket, and "<name>.lock", whose exclusive lock the live window
// holds (the kernel drops it when the process dies, so a killed program never
// leaves a title taken).

#include <string>
#include <string_view>

namespace ovra {

// The windows folder of this user and IPC namespace ($OVRA_IPC_NAMESPACE keeps
// independent runs apart, as it does for the named objects). Created owner-only
// when missing; empty when it cannot be made or is not private to the user.
std::string WindowFolder();

// The file name stem of a title inside the folder (escaped, no '/').
std::string WindowFileStem(std::string_view title);

}  // namespace ovra
