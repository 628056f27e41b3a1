/*
 * Applies the service's key rules to the settings store, picking the headset or microphone key for
 * each access from the SyncStatus bits. The start-up load fills in a missing switch and filters
 * the effect. The wake-up load clears a music effect from a key that is not in force.
 */
#include "settings/ServiceSettings.h"

namespace ovra {
namespace {

constexpr auto kDefaultBehavior = static_cast<std::uint32_t>(kDefaultLighting.effect);

}  // namespace

SettingsTarget ServiceSwitchTarget(std::uint32_t sync) {
    return SyncHasHeadset(sync) ? kHeadsetTarget : kMicTarget;
}

SettingsTarget ServiceStartupBehaviorTarget(std::uint32_t sync) {
    return SyncHasMic(sync) ? kMicTarget : kHeadsetTarget;
}

void ServiceSaveLEDServiceBehavior(SettingsStore& store, SettingsTarget target,
                                   std::uint32_t effect) {
    store.SaveLEDServiceBehavior(target == kHeadsetTarget ? kHeadsetTarget : kMicTarget, effect);
}

std::uint32_t ServiceLoadLEDSwitch(const SettingsStore& store, std::uint32_t sync) {
    return store.LoadLEDSwitch(ServiceSwitchTarget(sync));
}

ServiceStartupSettings LoadServiceStartupSettings(SettingsStore& store, std::uint32_t sync,
                                                  std::uint32_t currentBehavior) {
    ServiceStartupSettings result{ServiceLoadLEDSwitch(store, sync), currentBehavior};
    if (result.ledSwitch == kUnsetSwitch) {
        result.ledSwitch = 1;
        // Starts as true so that a sync with only the microphone bit still writes the microphone
        // key.
        bool headsetKeyCreated = true;
        if (SyncHasHeadset(sync)) headsetKeyCreated = store.TrySaveLEDSwitch(kHeadsetTarget, 1);
        if (headsetKeyCreated && SyncHasMic(sync)) store.TrySaveLEDSwitch(kMicTarget, 1);
    }
    const std::uint32_t effect = store.LoadLEDServiceBehavior(ServiceStartupBehaviorTarget(sync));
    // For example, a stored 3 is taken, 255 keeps currentBehavior and 7 becomes 0.
    if (effect < kLightingEffectCount) {
        result.serviceBehavior = effect;
    } else if (effect != kUnsetBehavior) {
        result.serviceBehavior = 0;
    }
    return result;
}

ServiceBehaviors LoadServiceBehaviors(SettingsStore& store, std::uint32_t sync) {
    ServiceBehaviors result{};
    result.headset = store.LoadDword(kHeadsetTarget, kBehaviorValue, kWakeUpUnsetBehavior);
    result.mic = store.LoadDword(kMicTarget, kBehaviorValue, kWakeUpUnsetBehavior);
    constexpr auto kMusic = static_cast<std::uint32_t>(LightingEffect::Music);
    if (SyncHasHeadset(sync)) {
        result.serviceBehavior = result.headset;
        // The microphone key is cleared only when its own bit is clear, whereas the headset key
        // below is cleared whenever no headset bit is set.
        if (result.mic == kMusic && !SyncHasMic(sync))
            ServiceSaveLEDServiceBehavior(store, kMicTarget, 0);
    } else {
        result.serviceBehavior = result.mic;
        if (result.headset == kMusic) ServiceSaveLEDServiceBehavior(store, kHeadsetTarget, 0);
    }
    return result;
}

void StoreDefaultLighting(SettingsStore& store, std::uint32_t sync, const Colour& colour) {
    if (SyncHasHeadset(sync)) {
        store.TrySaveLEDServiceBehavior(kHeadsetTarget, kDefaultBehavior);
        // The result of the behaviour write is not checked, but a failed headset colour write ends
        // the function before the microphone key is touched.
        if (!store.TrySaveLEDColour(kHeadsetTarget, colour)) return;
    }
    if (SyncHasMic(sync)) {
        store.TrySaveLEDServiceBehavior(kMicTarget, kDefaultBehavior);
        store.TrySaveLEDColour(kMicTarget, colour);
    }
}

}  // namespace ovra
