#pragma once
// Port: a program that runs once per user. The first process claims the
// program's name; the claim belongs to that process and ends with it, however
// it ends (a crash or a kill never leaves the name claimed), and it is never
// handed down to the programs it starts.

#include <memory>
#include <string_view>

namespace ovra {

enum class ClaimResult {
    Claimed,
    HeldElsewhere,  // another live process holds the name
    Failed,         // the claim could not be checked (no private runtime folder, ...)
};

// Held while the program runs; destroying it gives the name up.
class InstanceClaim {
public:
    virtual ~InstanceClaim() = default;
};

class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    // Null unless `result` is Claimed.
    virtual std::unique_ptr<InstanceClaim> Claim(std::string_view name, ClaimResult& result) = 0;
};

}  // namespace ovra
