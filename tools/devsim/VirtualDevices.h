#pragma once
// The virtual devices devsim hosts, all on one umockdev testbed: a HID
// headset (Gen2 family) on a hidraw node or a bridge-attached headset
// (Gen2Mid, TV520) on usbfs, and the microphone on a hidraw node; what each
// shows goes to the device lines ("off" while it is unplugged). Every device
// can be unplugged and plugged in again; a bridge headset comes back powered
// up afresh, at a new usbfs node.

#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "tools/devsim/DevsimOptions.h"
#include "tools/devsim/DeviceLines.h"
#include "tools/devsim/EventScript.h"

namespace ovra::devsim {

class VirtualDevices {
public:
    // Null with `error` filled when the devices cannot be set up.
    static std::unique_ptr<VirtualDevices> Create(const Options& options, DeviceLines& lines, Clock& clock,
                                                  std::string& error);
    virtual ~VirtualDevices() = default;

    // The testbed root: UMOCKDEV_DIR for everything started inside.
    virtual std::string RootDir() const = 0;
    // Whether plug/unplug of `device` can be played.
    virtual bool CanReplug(EventDevice device) const = 0;
    // Unplugs or plugs in again; a no-op (with a note) when it already is so.
    virtual void SetPlugged(EventDevice device, bool plugged) = 0;
    virtual void Toggle(EventDevice device) = 0;
};

}  // namespace ovra::devsim
