#pragma once
// Whether lighting may take the sound driver off a bridge headset to reach
// its extension unit. Off unless the user stored DWORD 1: taking the driver
// off removes the headset's sound card for as long as the lighting holds the
// device, which nobody should get without asking for it.

#include <string>

#include "platform/Registry.h"

namespace ovra {

// True only when the value reads as the DWORD 1 (read as every DWORD setting
// is); a missing store, key or value, or any other value, is "not allowed".
// Never writes.
bool SoundDriverDetachAllowed(Registry& registry);

// The command line that allows it, for the notice that tells the user.
std::string AllowSoundDriverDetachCommand();

}  // namespace ovra
