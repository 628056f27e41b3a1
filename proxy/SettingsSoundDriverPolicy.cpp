/*
 * Answers the sound-driver question from the settings store and reports refusals; mutex_ guards
 * both the registry read and the set of devices already told.
 */
#include "proxy/SettingsSoundDriverPolicy.h"

#include <string>

#include "settings/SoundDriverSetting.h"

namespace ovra::proxy {

bool SettingsSoundDriverPolicy::DetachAllowed() {
    std::lock_guard lock(mutex_);
    // Read on every call, so a changed setting applies from the next open on.
    return SoundDriverDetachAllowed(registry_);
}

void SettingsSoundDriverPolicy::Refused(const UsbDeviceId& device, int interfaceNumber) {
    const std::string command = AllowSoundDriverDetachCommand();
    log_.Printf("KvsUpx: bus %d device %d: the sound driver holds interface %d, which the lighting needs; "
                "detaching it is not allowed, so the headset keeps its sound card and its lighting is not "
                "changed. To allow it, run: %s\n",
                device.bus, device.address, interfaceNumber, command.c_str());
    {
        std::lock_guard lock(mutex_);
        // insert() fails for a bus and address already in the set, so the log line comes with
        // every refusal but the notice only with the first. The lock is released before Notify
        // runs.
        if (!told_.insert({device.bus, device.address}).second) return;
    }
    notifier_.Notify("The lighting of this headset can only be changed by taking its sound card away while "
                     "the lighting holds it. That is not allowed, so its lighting stays as it is. To allow "
                     "it, run: " + command,
                     kSoundDriverNoticeCaption);
}

}  // namespace ovra::proxy
