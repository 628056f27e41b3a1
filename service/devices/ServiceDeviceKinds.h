#pragma once
// The service's device work on the programs' one DeviceConnections: which
// families a SyncStatus mask names, in which order they are connected,
// released and written, and the service's log lines for each outcome.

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

private:
    void ConnectGen2();
    // Writes the colour; a failed write marks the family disconnected.
    bool WriteColour(DeviceFamily family, const Colour& colour);

    DeviceConnections& connections_;
    DebugLog& log_;
};

}  // namespace ovra::service
