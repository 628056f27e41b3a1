// ovractl's composition root: the Linux adapters and the program's device
// connections.

#include <iostream>
#include <string>
#include <vector>

#include "device_access/BoundDeviceConnections.h"
#include "device_access/HidControl.h"
#include "platform/linux/core/StderrDebugLog.h"
#include "platform/linux/core/SteadyClock.h"
#include "platform/linux/hid/HidrawEnumerator.h"
#include "platform/linux/module/DlModuleLoader.h"
#include "platform/linux/named_objects/PosixNamedObjects.h"
#include "platform/linux/registry/SqliteRegistry.h"
#include "platform/linux/window_bus/SocketWindowBus.h"
#include "platform/linux/usb_nodes/UdevUsbNodeTree.h"
#include "tools/ovractl/Ovractl.h"

int main(int argc, char** argv) {
    ovra::StderrDebugLog log;
    ovra::SteadyClock clock;
    ovra::HidrawEnumerator hidEnumerator(log);
    ovra::HidControl hid(hidEnumerator, log);
    ovra::DlModuleLoader loader;  // the libraries next to this program
    // With the USB nodes, the bridge library is loaded (and its proxy
    // started) only when a bridge-attached headset is there.
    ovra::UdevUsbNodeTree usbNodes;
    ovra::BoundDeviceConnections devices({hid, clock, log, &loader, &usbNodes});

    // A running lighting service is reached as the window reaches it.
    ovra::SqliteRegistry registry(log);
    const auto objects = ovra::MakeSystemNamedObjects();
    ovra::SocketWindowBus windows;
    ovra::ovractl::LiveServicePath service(windows, registry, *objects, clock);

    const std::vector<std::string> args(argv + 1, argv + argc);
    return ovra::ovractl::Run(args, devices, log, std::cout, std::cerr, &service);
}
