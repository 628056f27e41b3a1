// The UI program's composition root: the Linux adapters, the device links,
// the lighting model and the skinned window on GTK, then the start-up steps
// in their order and the main loop.

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>

#include "assets/SkinPictures.h"
#include "device_access/BoundDeviceConnections.h"
#include "device_access/HidControl.h"
#include "platform/linux/autostart/XdgAutostart.h"
#include "platform/linux/core/StderrDebugLog.h"
#include "platform/linux/core/SteadyClock.h"
#include "platform/linux/device_tree/UdevDeviceTree.h"
#include "platform/linux/gtk/GlibMainLoop.h"
#include "platform/linux/gtk/GtkDesktopWindow.h"
#include "platform/linux/gtk/GtkNotifier.h"
#include "platform/linux/hid/HidrawEnumerator.h"
#include "platform/linux/instance/FlockSingleInstance.h"
#include "platform/linux/module/DlModuleLoader.h"
#include "platform/linux/module/ProgramFolderFiles.h"
#include "platform/linux/named_objects/PosixNamedObjects.h"
#include "platform/linux/power/LogindPowerEvents.h"
#include "platform/linux/process/DetachedProcessStarter.h"
#include "platform/linux/registry/SqliteRegistry.h"
#include "platform/linux/window_bus/SocketWindowBus.h"
#include "settings/HandshakeNames.h"
#include "settings/SettingsStore.h"
#include "ui_program/core/LightingModel.h"
#include "ui_program/core/ServiceControl.h"
#include "ui_program/shell/AutoRun.h"
#include "ui_program/shell/LanguageChoice.h"
#include "ui_program/shell/ProgramNotices.h"
#include "ui_program/shell/UiTexts.h"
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
        std::fprintf(stderr,
                     "OVRA(ZIRUZAVUVU): no display to show the window on (is DISPLAY or WAYLAND_DISPLAY set "
                     "and the display running?)\n");
        return 1;
    }
    using namespace ovra;
    StderrDebugLog log;
    SocketWindowBus windows;

    // One window program per user: a second start shows the first one's
    // window and ends before composing its own. The claim dies with this
    // process, however it ends.
    FlockSingleInstance instances;
    ClaimResult claimed = ClaimResult::Failed;
    const auto claim = instances.Claim(kProgramInstanceMutex, claimed);
    if (claimed == ClaimResult::HeldElsewhere) {
        ui::RestoreRunningWindow(windows, log);
        return 0;
    }
    if (claimed == ClaimResult::Failed)
        log.Write("\nThe single-instance claim cannot be checked; this program runs all the same\n");

    SteadyClock clock;
    SqliteRegistry registry(log);
    SettingsStore settings(registry);
    std::unique_ptr<NamedObjects> objects = MakeSystemNamedObjects();
    UdevDeviceTree tree;

    // The window's texts in the user's language, from the language file next
    // to this program (its own English texts when there is none).
    ProgramFolderFiles programFiles;
    const ui::UiLanguage language = ui::LanguageFromLocale(ui::MessagesLocaleFromEnvironment());
    const ui::WindowTexts texts = ui::LoadUiTexts(language, programFiles, log);
    log.Printf("\nWindow language %s: \"%s\"\n", std::string(ui::LanguageModuleName(language)).c_str(),
               texts.apply.c_str());

    // The window and the model it shows.
    ui::SkinImages images(skin::PicturePng, ScreenScale());
    ui::MainWindow window(images, texts, log);
    GtkDesktopWindow desktop(window, ui::layout::kWindowSize.width, ui::layout::kWindowSize.height);
    GtkNotifier notifier(desktop.Widget());
    GlibMainLoop loop;

    // Device connections: the HID connection, both bridge-library copies and
    // the microphone library, loaded from this program's folder when a device
    // of theirs is first connected.
    HidrawEnumerator hidEnumerator(log);
    HidControl hid(hidEnumerator, log);
    DlModuleLoader loader;
    BoundDeviceConnections connections({hid, clock, log, &loader});

    LightingModel model({tree, connections, settings, *objects, clock, log, notifier, window});
    window.BindModel(model);
    window.Attach(&desktop, &loop);
    const auto icon = skin::AppIconPng();
    desktop.SetIconPng(icon.data(), icon.size());

    // The lighting service: found by its window's title, started from this
    // program's folder.
    DetachedProcessStarter starter;
    ServiceControl service(windows, starter, clock, log);
    model.SetStartService([&service] { service.StartLightingService(); });

    // Start-up, in its order: the title on the window bus (where the service
    // and a second start find this window), devices, the log-on start,
    // controls, the initial device, positions, a running service closed
    // (bounded), the handshake events, the service started again, then
    // device-change notices on the main loop.
    model.SetStartingUp(true);
    desktop.SetTitle(kMainWindowTitle);
    ui::ProgramNotices notices(model, window, desktop, windows, log);
    notices.Register();
    model.DiscoverDevices();
    XdgAutostart autostart;
    ui::RegisterAutoRun(settings, autostart, log);
    window.InitialImageController();
    model.SelectInitialDevice();
    window.InitialImageControllerPos();
    service.CloseRunningService();
    model.CreateHandshakeEvents();
    window.RequestRedraw();
    service.StartLightingService();
    MainLoop::SourceId deviceWatch = 0;
    if (model.RegisterDeviceChange()) {
        log.Write("\nRegisterDeviceNotification OK!!\n");
        if (model.DeviceChangeFd() >= 0)
            deviceWatch = loop.WatchReadable(model.DeviceChangeFd(), [&model] { model.OnDeviceChangesReady(); });
    }
    model.SetStartingUp(false);

    window.SetCloseHandler([&] {
        if (deviceWatch) loop.Remove(deviceWatch);
        deviceWatch = 0;
        model.EndDeviceConnections(EndReason::WindowClose);
        desktop.Close();
        loop.Quit();
    });

    // Sleep and session end; a termination signal closes the window as its
    // close button does.
    LogindPowerEvents power({}, kProgramCaption);
    if (!power.Start(notices)) log.Write("\nNo power events from logind; sleep is not watched!!\n");

    desktop.Show();
    loop.Run();
    power.Stop();
    notices.Unregister();
    model.UnregisterDeviceChange();
    return 0;
}
