/*
 * Claims are tracked in one shared set of names. Claim checks the failure switch first, then
 * inserts the name, and returns a Claimed object that shares the set and erases its name when
 * destroyed, so the name can be claimed again. Names added through HeldByAnotherProcess have no
 * owner object and stay held for the fake's lifetime.
 */
#pragma once
// Test double: instance claims inside one process; a test can pretend another
// process holds a name, or that claims cannot be checked.

#include <memory>
#include <set>
#include <string>

#include "platform/SingleInstance.h"

namespace ovra {

class FakeSingleInstance final : public SingleInstance {
public:
    void HeldByAnotherProcess(std::string name) { held_->insert(std::move(name)); }
    void FailClaims() { fail_ = true; }
    bool Held(const std::string& name) const { return held_->count(name) != 0; }

    std::unique_ptr<InstanceClaim> Claim(std::string_view name, ClaimResult& result) override {
        if (fail_) {
            result = ClaimResult::Failed;
            return nullptr;
        }
        // A name already in the set fails here, whether it was claimed through this fake or only
        // pretended by the test.
        if (!held_->insert(std::string(name)).second) {
            result = ClaimResult::HeldElsewhere;
            return nullptr;
        }
        result = ClaimResult::Claimed;
        return std::make_unique<Claimed>(held_, std::string(name));
    }

private:
    using Names = std::shared_ptr<std::set<std::string>>;
    class Claimed final : public InstanceClaim {
    public:
        Claimed(Names held, std::string name) : held_(std::move(held)), name_(std::move(name)) {}
        ~Claimed() override { held_->erase(name_); }

    private:
        Names held_;
        std::string name_;
    };

    // Shared with every Claimed, so a claim may outlive the fake and still release its name.
    Names held_ = std::make_shared<std::set<std::string>>();
    bool fail_ = false;
};

}  // namespace ovra
