#pragma once
// SingleInstance on an exclusive flock(2) of a file in the user's private
// runtime folder (the windows folder, so $OVRA_IPC_NAMESPACE keeps separate
// runs apart as it does for windows and named objects). The kernel drops the
// lock with the last descriptor, that is when the process ends, however it
// ends; the descriptor is close-on-exec, so a started program never inherits
// the claim. A file left behind by a dead process claims nothing.

#include <string>

#include "platform/SingleInstance.h"

namespace ovra {

class FlockSingleInstance final : public SingleInstance {
public:
    // `folder` empty: WindowFolder() of this process.
    explicit FlockSingleInstance(std::string folder = {});

    std::unique_ptr<InstanceClaim> Claim(std::string_view name, ClaimResult& result) override;

private:
    std::string folder_;
};

}  // namespace ovra
