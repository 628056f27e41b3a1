#pragma once
// ovractl: script the lighting from the command line.
//   ovractl [--device headset|mic] list | set <effect> <RRGGBB> | off | frame <0-255> | get
// Exit codes: 0 done, 1 device or transfer failure, 2 usage error (message and
// usage on stderr), 3 no supported device found.

#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "device_access/DeviceConnections.h"
#include "platform/DebugLog.h"
#include "tools/ovractl/ServicePath.h"

namespace ovra::ovractl {

enum ExitCode : int {
    kExitDone = 0,
    kExitDeviceFailure = 1,
    kExitUsage = 2,
    kExitNoDevice = 3,
};

inline constexpr const char* kMusicNeedsService =
    "ovractl: the colours follow the sound only while lumiserv runs\n";

// `args` excludes the program name. Devices are looked for route by route in
// the catalogue's order (HID headsets, bridge-attached headsets, microphone),
// and a route is asked only when needed; within the chosen kind the first
// device found is used. A HID headset is connected for the one command; the
// library families stay connected until `devices` goes.
//
// While a lighting service runs (`service` given and running), set and off go
// the window's way: the choice is stored, the service lets go before the
// device is written, and `set music` hands the colours to the service.
int Run(std::span<const std::string> args, DeviceConnections& devices, DebugLog& log,
        std::ostream& out, std::ostream& err, ServicePath* service = nullptr);

}  // namespace ovra::ovractl
