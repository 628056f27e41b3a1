/*
 * Claims a name for one process by opening a per-name file in a folder and taking a non-blocking
 * exclusive flock on it. The returned claim owns the descriptor, and destroying it closes the
 * descriptor, which releases the lock.
 */
#include "platform/linux/instance/FlockSingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/window_bus/RuntimeFolder.h"

namespace ovra {
namespace {

class FlockClaim final : public InstanceClaim {
public:
    explicit FlockClaim(int fd) : fd_(fd) {}
    ~FlockClaim() override { ::close(fd_); }
    FlockClaim(const FlockClaim&) = delete;
    FlockClaim& operator=(const FlockClaim&) = delete;

private:
    int fd_;
};

}  // namespace

FlockSingleInstance::FlockSingleInstance(std::string folder) : folder_(std::move(folder)) {
    if (folder_.empty()) folder_ = WindowFolder();
}

std::unique_ptr<InstanceClaim> FlockSingleInstance::Claim(std::string_view name, ClaimResult& result) {
    // Failed stays the answer for every early return below.
    result = ClaimResult::Failed;
    if (folder_.empty() || name.empty()) return nullptr;
    const std::string path = folder_ + "/" + WindowFileStem(name) + ".instance";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        result = errno == EWOULDBLOCK ? ClaimResult::HeldElsewhere : ClaimResult::Failed;
        ::close(fd);
        return nullptr;
    }
    result = ClaimResult::Claimed;
    return std::make_unique<FlockClaim>(fd);
}

}  // namespace ovra
