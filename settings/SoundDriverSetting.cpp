/*
 * Reads the opt-in value with the same DWORD rule as every other setting, so only a stored 4-byte
 * 1 allows detaching; the command it offers names the same root, key, value and type.
 */
#include "settings/SoundDriverSetting.h"

#include "settings/SettingsLayout.h"
#include "settings/SettingsStore.h"

namespace ovra {

namespace {
constexpr std::uint32_t kAllowed = 1;
constexpr std::uint32_t kNotStored = 0;
}  // namespace

bool SoundDriverDetachAllowed(Registry& registry) {
    const SettingsStore store(registry);
    return store.LoadDword(kGeneralTarget, kAllowSoundDriverDetachValue, kNotStored) == kAllowed;
}

std::string AllowSoundDriverDetachCommand() {
    const char* root = kSettingsRoot == RegistryRoot::LocalMachine ? "HKLM" : "HKCU";
    return "ovra-reg set '" + std::string(root) + "\\" + std::string(kGeneralKey) + "' '" +
           std::string(kAllowSoundDriverDetachValue) + "' REG_DWORD 1";
}

}  // namespace ovra
