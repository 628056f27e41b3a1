#pragma once
// What the service does to the devices, for the device kinds of a SyncStatus
// mask (bit 1 Gen2, 2 MK470, 4 Gen2Mid, 8 TV520; each bit counts on its own,
// so 255 means every kind). Called by one thread at a time: the lighting
// thread while it runs, the start-up and shut-down on the main thread before
// and after it.

#include <cstdint>

#include "lighting/Colour.h"

namespace ovra::service {

class ServiceDevices {
public:
    virtual ~ServiceDevices() = default;

    // Connects every kind of `sync` that is not connected yet, writing a log
    // line for each outcome. A kind that fails is tried again next time.
    virtual void ConnectDevices(std::uint32_t sync) = 0;
    // Lets go so the window can write the devices: at most one headset family
    // (Gen2, else Gen2Mid, else TV520) and the microphone.
    virtual void ReleaseDevices() = 0;
    // Shows `colour` on every kind of `sync` (the music colour). A kind whose
    // write fails is marked disconnected, so a device that was unplugged and
    // comes back is connected again on a later pass.
    virtual void SetDevicesColour(std::uint32_t sync, const Colour& colour) = 0;
    // At the end: lets go of everything and gives the libraries up.
    virtual void GiveUpAll() = 0;
};

}  // namespace ovra::service
