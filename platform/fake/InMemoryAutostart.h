#pragma once
// Test double: the log-on start registrations of an installation in a fixed
// folder; a test can make registering fail or find the user's entry turned
// off.

#include <string>
#include <vector>

#include "platform/Autostart.h"

namespace ovra {

class InMemoryAutostart final : public Autostart {
public:
    explicit InMemoryAutostart(std::string installFolder = "/opt/ovra/") : folder_(std::move(installFolder)) {}

    void FailWith(std::string message) { failure_ = std::move(message); }
    void UserTurnedOff() { turnedOff_ = true; }
    const std::vector<std::string>& Registered() const { return registered_; }

    std::string InstallFolder() const override { return folder_; }
    std::string ProgramPath(std::string_view program) const override {
        std::string name(program);
        if (name.ends_with(".exe")) name.resize(name.size() - 4);
        return folder_.empty() ? std::string() : folder_ + name;
    }
    AutostartResult Register(std::string_view program, std::string* message) override {
        if (!failure_.empty()) {
            *message = failure_;
            return AutostartResult::Failed;
        }
        if (turnedOff_) {
            *message = "turned off by the user";
            return AutostartResult::KeptUserChoice;
        }
        registered_.push_back(ProgramPath(program));
        return AutostartResult::Registered;
    }

private:
    std::string folder_;
    std::string failure_;
    bool turnedOff_ = false;
    std::vector<std::string> registered_;
};

}  // namespace ovra
