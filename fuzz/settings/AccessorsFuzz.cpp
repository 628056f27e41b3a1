// Drives the accessors and the service's rules over a registry filled with
// arbitrary values (any type, size or name) and arbitrary arguments, and checks
// that every reader returns its default or exactly what a 4-byte value holds.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/fake/InMemoryRegistry.h"
#include "settings/ColourUnits.h"
#include "settings/ServiceSettings.h"
#include "settings/SettingsStore.h"
#include "settings/SyncStatus.h"

namespace {

using namespace ovra;

// Traps rather than returning, so the fuzzer records a crash at the exact check that failed.
void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// Chooses one of the four keys the store uses, or a random name of up to 300 characters. The
// random name lives in the caller's `scratch` because the returned view must outlive this call.
std::string_view PickKey(FuzzedDataProvider& input, std::string* scratch) {
    switch (input.ConsumeIntegralInRange(0, 4)) {
        case 0: return kHeadsetKey;
        case 1: return kMicKey;
        case 2: return kGeneralKey;
        case 3: return kRunKey;
        default:
            *scratch = input.ConsumeRandomLengthString(300);
            return *scratch;
    }
}

// Half the time this returns one of the eight value names the readers look up, so that the raw
// values written in case 0 land where the readers look. Otherwise it returns a random name of up
// to 64 characters.
std::string PickValueName(FuzzedDataProvider& input) {
    static constexpr std::string_view kNames[] = {kBehaviorValue, kRedValue,      kGreenValue,
                                                  kBlueValue,     kSwitchValue,   kSyncStatusValue,
                                                  kRunValue,      kInstallPathValue};
    // The range 0..7 covers exactly the eight entries of `kNames`; adding a name means raising the
    // bound.
    if (input.ConsumeBool()) return std::string(kNames[input.ConsumeIntegralInRange<std::size_t>(0, 7)]);
    return input.ConsumeRandomLengthString(64);
}

// What a reader must give for the raw value under `name` of `key`.
std::uint32_t Expected(Registry& registry, std::string_view key, std::string_view name,
                       std::uint32_t fallback) {
    // A key that is missing or cannot be opened yields the fallback, just as for a missing value.
    std::unique_ptr<RegistryKey> open;
    if (registry.OpenKey(kSettingsRoot, key, RegistryAccess::Read, &open) != RegistryStatus::Ok)
        return fallback;
    RegistryValue value;
    // Only the size is checked, never the type. A 4-byte value of any type counts, and any other
    // size (0, 3, 8, ...) gives the fallback.
    if (open->QueryValue(name, &value) != RegistryStatus::Ok || value.data.size() != 4) return fallback;
    // Little-endian: the bytes 2C 01 00 00 give 300. The top byte is widened to unsigned before
    // its shift, so 0x80 there gives 0x80000000 instead of shifting into the sign bit of a
    // promoted int.
    return value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
           (static_cast<std::uint32_t>(value.data[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // A fresh registry for each input, so a crash depends only on that input's bytes.
    InMemoryRegistry registry;
    SettingsStore store(registry);
    int steps = 0;
    // At most 63 operations per input, since `steps` is pre-incremented before the comparison;
    // this bounds the time of one run.
    while (input.remaining_bytes() > 0 && ++steps < 64) {
        const SettingsTarget target = input.ConsumeIntegralInRange<SettingsTarget>(0, 3);
        // Consumed on every step, whether or not the chosen operation uses it.
        const std::uint32_t sync = input.ConsumeIntegral<std::uint32_t>();
        switch (input.ConsumeIntegralInRange(0, 7)) {
            case 0: {  // a raw value of any type and size
                std::string scratch;
                const std::string_view key = PickKey(input, &scratch);
                const std::string name = PickValueName(input);
                // Any type from 0 to 12 is stored. Because `Expected` ignores the type, case 2
                // requires readers to take any 4-byte value whatever its stored type.
                const auto type = static_cast<RegistryType>(input.ConsumeIntegralInRange<std::uint32_t>(0, 12));
                // Half the time the length is 0..8, so the exact 4-byte size is hit often.
                // Otherwise it can be up to 4096 bytes.
                const std::size_t length = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::size_t>(0, 8)
                                                               : input.ConsumeIntegralInRange<std::size_t>(0, 4096);
                // This may give fewer bytes than `length` once the input runs out.
                const auto bytes = input.ConsumeBytes<std::uint8_t>(length);
                std::unique_ptr<RegistryKey> open;
                // A key name the registry refuses is simply skipped.
                if (registry.CreateKey(kSettingsRoot, key, &open) == RegistryStatus::Ok)
                    open->SetValue(name, type, bytes);
                break;
            }
            case 1: {
                std::string scratch;
                // The status is ignored: deleting a key that does not exist is part of what is
                // being tried.
                registry.DeleteKey(kSettingsRoot, PickKey(input, &scratch));
                break;
            }
            case 2: {  // readers
                const std::string_view key = SettingsKeyPath(target);
                // Effect, switch and sync status fall back to 255, so an absent value must read as
                // 255.
                Check(store.LoadLEDServiceBehavior(target) == Expected(registry, key, kBehaviorValue, 255));
                Check(store.LoadLEDSwitch(target) == Expected(registry, key, kSwitchValue, 255));
                Check(store.LoadSyncStatus() == Expected(registry, kGeneralKey, kSyncStatusValue, 255));
                const Colour colour = store.LoadLEDColour(target);
                // Colour components fall back to 256, one above the 0..255 scale. For example, a
                // missing key must read as 256.0 for each component.
                const std::uint32_t red = Expected(registry, key, kRedValue, 256);
                Check(colour.red == static_cast<double>(red));
                Check(colour.green == static_cast<double>(Expected(registry, key, kGreenValue, 256)));
                Check(colour.blue == static_cast<double>(Expected(registry, key, kBlueValue, 256)));
                break;
            }
            case 3: {  // writers read back exactly
                const double red = input.ConsumeFloatingPoint<double>();
                const double green = input.ConsumeFloatingPoint<double>();
                const double blue = input.ConsumeFloatingPoint<double>();
                store.SaveLEDColour(target, red, green, blue);
                const Colour colour = store.LoadLEDColour(target);
                // The comparison is with the component's round trip through its registry form
                // rather than with the input, because the store keeps whole numbers.
                Check(colour.red == ColourComponentFromRegistry(ColourComponentToRegistry(red)));
                Check(colour.green == ColourComponentFromRegistry(ColourComponentToRegistry(green)));
                Check(colour.blue == ColourComponentFromRegistry(ColourComponentToRegistry(blue)));
                // For finite inputs in [0, 2^32) the stored form must be plain truncation, so 12.9
                // reads back as 12.
                if (std::isfinite(red) && red >= 0 && red < 4294967296.0)
                    Check(colour.red == std::trunc(red));
                // Any 32-bit number, not only codes of known effects, so the store must keep the
                // raw number.
                const std::uint32_t effect = input.ConsumeIntegral<std::uint32_t>();
                store.SaveLEDServiceBehavior(target, effect);
                Check(store.LoadLEDServiceBehavior(target) == effect);
                // `effect ^ 1` always differs from `effect`, so a switch reader that read the
                // behaviour value instead would fail the check.
                store.SaveLEDSwitch(target, effect ^ 1);
                Check(store.LoadLEDSwitch(target) == (effect ^ 1));
                store.SaveSyncStatus(sync);
                Check(store.LoadSyncStatus() == sync);
                break;
            }
            case 4: {
                // The 255 "absent" marker must never reach the startup settings' switch.
                const auto startup = LoadServiceStartupSettings(store, sync, input.ConsumeIntegral<std::uint32_t>());
                Check(startup.ledSwitch != 255);
                const auto behaviors = LoadServiceBehaviors(store, sync);
                // The sync mask alone decides whether the service follows the headset's or the
                // microphone's effect.
                Check(behaviors.serviceBehavior == (SyncHasHeadset(sync) ? behaviors.headset : behaviors.mic));
                break;
            }
            case 5: {
                StoreDefaultLighting(store, sync);
                // 1 is the Breathing code and 229 the red of the default lighting.
                if (SyncHasHeadset(sync)) Check(store.LoadLEDServiceBehavior(kHeadsetTarget) == 1);
                if (SyncHasMic(sync)) Check(store.LoadLEDColour(kMicTarget).red == 229);
                break;
            }
            case 6: {
                // Five flags, one for each member of `ConnectedFamilies` in declaration order.
                ConnectedFamilies families{input.ConsumeBool(), input.ConsumeBool(), input.ConsumeBool(),
                                           input.ConsumeBool(), input.ConsumeBool()};
                const auto selected = static_cast<SelectedDevice>(input.ConsumeIntegralInRange(0, 2));
                const std::uint32_t mask = ComputeSyncStatus(families, input.ConsumeBool(), selected);
                // The mask is either the 255 marker or a value no larger than 10.
                Check(mask == 255 || mask <= 10);
                break;
            }
            default:
                // No check follows these writes; the random paths of up to 200 characters only
                // have to be written without crashing.
                store.SaveInstallPaths(input.ConsumeRandomLengthString(200), input.ConsumeRandomLengthString(200));
                store.SaveAutoRunEntry(input.ConsumeRandomLengthString(200));
                break;
        }
    }
    return 0;
}
