// lumiserv's composition root: the Linux adapters, the program's one set of
// device connections, the service object on the main thread's GLib loop.
//
// The main loop serves the service's window (the window program finds and
// closes it by title) and the power and session events; the work happens on
// the service's two worker threads.

#include <glib.h>
#include <unistd.h>

#include "device_access/BoundDeviceConnections.h"
#include "device_access/HidControl.h"
#include "platform/linux/audio/PulseLoopback.h"
#include "platform/linux/core/StderrDebugLog.h"
#include "platform/linux/core/StdoutConsole.h"
#include "platform/linux/core/SteadyClock.h"
#include "platform/linux/hid/HidrawEnumerator.h"
#include "platform/linux/module/DlModuleLoader.h"
#include "platform/linux/named_objects/PosixNamedObjects.h"
#include "platform/linux/notify/DesktopNotifier.h"
#include "platform/linux/power/LogindPowerEvents.h"
#include "platform/linux/registry/SqliteRegistry.h"
#include "platform/linux/usb_nodes/UdevUsbNodeTree.h"
#include "platform/linux/window_bus/SocketWindowBus.h"
#include "service/core/LightingService.h"
#include "service/devices/ServiceDeviceKinds.h"
#include "service/music/MusicAnalyzer.h"

int main() {
    ovra::StderrDebugLog log;
    ovra::SteadyClock clock;
    ovra::SqliteRegistry registry(log);
    const auto objects = ovra::MakeSystemNamedObjects();
    ovra::SocketWindowBus windows;

    // The music capture: its diagnostics on standard output, the missing
    // playback device as a log line and a desktop notice (never a wait).
    ovra::PulseLoopback loopback;
    ovra::DesktopNotifier notifier(log, "lumiserv");
    ovra::StdoutConsole console;
    ovra::music::MusicAnalyzer analyzer(loopback, notifier, console);

    ovra::HidrawEnumerator hidEnumerator(log);
    ovra::HidControl hid(hidEnumerator, log);
    ovra::DlModuleLoader loader;  // the libraries next to this program
    // The bridge library starts its proxy when initialised: only when a
    // bridge-attached headset is there.
    ovra::UdevUsbNodeTree usbNodes;
    ovra::BoundDeviceConnections connections({hid, clock, log, &loader, &usbNodes});
    ovra::service::ServiceDeviceKinds devices(connections, log);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    ovra::service::LightingService service(
        {registry, *objects, windows, devices, analyzer, clock, log, [loop] { g_main_loop_quit(loop); }});
    const auto outcome = service.Start();
    if (outcome == ovra::service::StartOutcome::AlreadyRunning) return 0;
    if (outcome == ovra::service::StartOutcome::Failed) return 1;

    ovra::LogindPowerEvents power;
    if (!power.Start(service)) log.Write("\nService: no power events from logind; sleep is not watched!!\n");
    g_main_loop_run(loop);
    power.Stop();
    if (!service.Shutdown()) {
        // A worker is stuck inside a device call: end at once; the kernel
        // closes the devices and the libraries' peers see us go.
        _exit(1);
    }
    g_main_loop_unref(loop);
    return 0;
}
