// The UI program's composition root: the Linux adapters, the device links,
// the lighting model and the skinned window on GTK, then the start-up steps
// in their order and the main loop.
//
// Still to come at start-up (each a step of its own in this order): the
// single-instance check, the language texts, the log-on registration, the main
// window's title on the window bus (for the service's "defaults restored"
// message), and power and session notices.

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>

#include "assets/SkinPictures.h"
#include "device_access/BoundDeviceConnections.h"
#include "device_access/HidControl.h"
#include "platform/linux/core/StderrDebugLog.h"
#include "platform/linux/core/SteadyClock.h"
#include "platform/linux/device_tree/UdevDeviceTree.h"
#include "platform/linux/gtk/GlibMainLoop.h"
#include "platform/linux/gtk/GtkDesktopWindow.h"
#include "platform/linux/gtk/GtkNotifier.h"
#include "platform/linux/hid/HidrawEnumerator.h"
#include "platform/linux/module/DlModuleLoader.h"
#include "platform/linux/named_objects/PosixNamedObjects.h"
#include "platform/linux/process/DetachedProcessStarter.h"
#include "platform/linux/registry/SqliteRegistry.h"
#include "platform/linux/window_bus/SocketWindowBus.h"
#include "settings/SettingsStore.h"
#include "ui_program/core/LightingModel.h"
#include "ui_program/core/ServiceControl.h"
#include "ui_program/window/MainWindow.h"
#include "ui_program/window/WindowLayout.h"

namespace {

// The screen's scale, so the pictures are decoded at the density they are
// shown at (GDK_SCALE overrides it).
int ScreenScale() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    return monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "OVRA(ZIRUZAVUVU): no display to show the window on\n");
        return 1;
    }
    using namespace ovra;
    StderrDebugLog log;
    SteadyClock clock;
    SqliteRegistry registry(log);
    SettingsStore settings(registry);
    std::unique_ptr<NamedObjects> objects = MakeSystemNamedObjects();
    UdevDeviceTree tree;

    // Device connections: the HID connection, both bridge-library copies and
    // the microphone library, loaded from this program's folder when a device
    // of theirs is first connected.
    HidrawEnumerator hidEnumerator(log);
    HidControl hid(hidEnumerator, log);
    DlModuleLoader loader;
    BoundDeviceConnections connections({hid, clock, log, &loader});

    // The window and the model it shows.
    ui::SkinImages images(skin::PicturePng, ScreenScale());
    const ui::WindowTexts texts;
    ui::MainWindow window(images, texts, log);
    GtkDesktopWindow desktop(window, ui::layout::kWindowSize.width, ui::layout::kWindowSize.height);
    GtkNotifier notifier(desktop.Widget());
    GlibMainLoop loop;
    LightingModel model({tree, connections, settings, *objects, clock, log, notifier, window});
    window.BindModel(model);
    window.Attach(&desktop, &loop);
    desktop.SetTitle(kMainWindowTitle);
    const auto icon = skin::AppIconPng();
    desktop.SetIconPng(icon.data(), icon.size());

    // The lighting service: found by its window's title, started from this
    // program's folder.
    SocketWindowBus windows;
    DetachedProcessStarter starter;
    ServiceControl service(windows, starter, clock, log);
    model.SetStartService([&service] { service.StartLightingService(); });

    // Start-up: devices, controls, the initial device, positions, a running
    // service closed (bounded), the handshake events, device-change notices
    // on the main loop, then the service started again.
    model.SetStartingUp(true);
    model.DiscoverDevices();
    window.InitialImageController();
    model.SelectInitialDevice();
    window.InitialImageControllerPos();
    service.CloseRunningService();
    model.CreateHandshakeEvents();
    if (model.RegisterDeviceChange() && model.DeviceChangeFd() >= 0)
        loop.WatchReadable(model.DeviceChangeFd(), [&model] { model.OnDeviceChangesReady(); });
    service.StartLightingService();
    model.SetStartingUp(false);

    window.SetCloseHandler([&] {
        model.EndDeviceConnections(EndReason::WindowClose);
        desktop.Close();
        loop.Quit();
    });
    desktop.Show();
    loop.Run();
    model.UnregisterDeviceChange();
    return 0;
}
