#pragma once
// The proxy's sound-driver policy from the settings store: detaching is
// allowed only when the user stored it (settings/SoundDriverSetting.h), and a
// refusal is a log line per open plus one notice per device attachment that
// names the command which allows it.

#include <mutex>
#include <set>
#include <utility>

#include "platform/DebugLog.h"
#include "platform/Notifier.h"
#include "platform/Registry.h"
#include "proxy/SoundDriverPolicy.h"

namespace ovra::proxy {

inline constexpr char kSoundDriverNoticeCaption[] = "Headset lighting";

class SettingsSoundDriverPolicy final : public SoundDriverPolicy {
public:
    SettingsSoundDriverPolicy(Registry& registry, Notifier& notifier, DebugLog& log)
        : registry_(registry), notifier_(notifier), log_(log) {}

    bool DetachAllowed() override;
    void Refused(const UsbDeviceId& device, int interfaceNumber) override;

private:
    Registry& registry_;
    Notifier& notifier_;
    DebugLog& log_;
    std::mutex mutex_;
    std::set<std::pair<int, int>> told_;  // bus, address
};

}  // namespace ovra::proxy
