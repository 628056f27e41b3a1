#pragma once
// What ovractl needs of a running lighting service so that it applies a
// choice exactly as the window does: the choice is stored, the service is
// asked to let go before a device is written, and the music effect is handed
// to it. Without a service ovractl writes the device directly.

#include <cstdint>
#include <memory>

#include "device_access/DeviceCatalog.h"
#include "lighting/LightingSetting.h"
#include "platform/Clock.h"
#include "platform/NamedObjects.h"
#include "platform/Registry.h"
#include "platform/WindowBus.h"
#include "settings/ServiceHandshake.h"
#include "settings/SettingsStore.h"

namespace ovra::ovractl {

class ServicePath {
public:
    virtual ~ServicePath() = default;
    virtual bool Running() = 0;
    // Stores the choice for the device of `family` alone (its SyncStatus bit).
    virtual void Store(DeviceFamily family, const LightingSetting& setting) = 0;
    // Whether the service drives the music effect for `family` now.
    virtual bool DrivesMusic(DeviceFamily family) = 0;
    virtual bool RequestRelease() = 0;  // true when the service let go
    virtual void Finished() = 0;        // after the device was written
    virtual void WakeUp() = 0;
};

// The real path: the service's window, the settings store, the events.
class LiveServicePath final : public ServicePath {
public:
    LiveServicePath(WindowBus& windows, Registry& registry, NamedObjects& objects, Clock& clock);

    bool Running() override;
    void Store(DeviceFamily family, const LightingSetting& setting) override;
    bool DrivesMusic(DeviceFamily family) override;
    bool RequestRelease() override;
    void Finished() override { handshake_.Finished(); }
    void WakeUp() override { handshake_.WakeUp(); }

private:
    WindowBus& windows_;
    SettingsStore store_;
    ServiceHandshake handshake_;
};

}  // namespace ovra::ovractl
