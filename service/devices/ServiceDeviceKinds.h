#pragma once
// The service's device work on the programs' one DeviceConnections: which
// families a SyncStatus mask names, in which order they are connected,
// released and written, and the service's log lines for each outcome.
//
// A music colour that would give a device the bytes it already shows is not
// sent again on every pass: in silence or on a steady sound the colour stands
// still, and rewriting it ten times a second only costs the bus, the
// device's memory and our time. It is still rewritten once a second, so a
// device that was unplugged and came back meanwhile is found (its write
// fails, it is connected again and written at once).
//
// The window puts every device into the music effect before the service
// drives it. A device the service connects only after its first pass since
// then came in meanwhile (plugged in later, or back after an unplug that
// failed a write): it has powered up afresh and shows its own light, not the
// colours the host sends. It is first put into the music effect (what the
// window's music apply gives it), then it gets the colour.

#include <array>
#include <cstdint>

#include "device_access/DeviceConnections.h"
#include "platform/DebugLog.h"
#include "service/core/ServiceDevices.h"

namespace ovra::service {

class ServiceDeviceKinds final : public ServiceDevices {
public:
    ServiceDeviceKinds(DeviceConnections& connections, DebugLog& log) : connections_(connections), log_(log) {}

    void ConnectDevices(std::uint32_t sync) override;
    void ReleaseDevices() override;
    void SetDevicesColour(std::uint32_t sync, const Colour& colour) override;
    void GiveUpAll() override;

    // Passes in which an unchanged colour is not sent again.
    static constexpr int kUnchangedRewriteEvery = 10;

private:
    // The bytes a device was last given by the music, and for how many passes
    // they stood.
    struct Shown {
        bool known = false;
        std::array<std::uint8_t, 3> bytes{};
        int unchangedPasses = 0;
    };

    void ConnectGen2();
    // Writes the colour unless the device shows it already; a failed write
    // marks the family disconnected.
    bool WriteColour(DeviceFamily family, const Colour& colour);
    static std::size_t IndexOf(DeviceFamily family);
    Shown& ShownOn(DeviceFamily family) { return shown_[IndexOf(family)]; }
    void ForgetShown();

    DeviceConnections& connections_;
    DebugLog& log_;
    std::array<Shown, 4> shown_{};  // Gen2, MK470, Gen2Mid, TV520
    std::array<bool, 4> cameIn_{};  // connected after the first pass: needs the music effect
    bool firstPassDone_ = false;    // since the window last set the effects
};

}  // namespace ovra::service
