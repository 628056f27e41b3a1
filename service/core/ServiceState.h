#pragma once
// The values the service's threads share: what the settings thread loaded and
// the lighting thread acts on. Each is one word read and written whole; the
// 100 ms between the two wake-up events orders a reload before the next pass.

#include <atomic>
#include <cstdint>

#include "settings/SettingsLayout.h"

namespace ovra::service {

inline constexpr std::uint32_t kMusicBehavior = 4;

struct ServiceState {
    std::atomic<std::uint32_t> syncStatus{kSyncNoDevice};  // every kind until loaded
    std::atomic<std::uint32_t> ledSwitch{1};
    std::atomic<std::uint32_t> serviceBehavior{0};  // the effect in force
    std::atomic<std::uint32_t> headsetBehavior{0};
    std::atomic<std::uint32_t> micBehavior{0};
    std::atomic<bool> noPlaybackDevice{false};

    bool DrivesMusic() const { return ledSwitch.load() == 1 && serviceBehavior.load() == kMusicBehavior; }
};

}  // namespace ovra::service
