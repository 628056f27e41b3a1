/*
 * Records the install folder and the service path in the settings, then registers the service's
 * log-on start and logs the outcome.
 */
#include "ui_program/shell/AutoRun.h"

#include "settings/HandshakeNames.h"

namespace ovra::ui {

void RegisterAutoRun(SettingsStore& settings, Autostart& autostart, DebugLog& log) {
    const std::string folder = autostart.InstallFolder();
    const std::string servicePath = autostart.ProgramPath(kServiceProgram);
    // If either path is empty, it returns before anything is saved.
    if (folder.empty() || servicePath.empty()) {
        log.Write("\nThe program's folder is unknown: the lighting service is not registered!!\n");
        return;
    }
    log.Printf("\n%s\n", servicePath.c_str());
    settings.SaveInstallPaths(folder, servicePath);
    std::string message;
    // Only a successful registration saves the autorun entry. Both the kept-off and failed results
    // are logged and leave that entry unwritten.
    switch (autostart.Register(kServiceProgram, &message)) {
        case AutostartResult::Registered: settings.SaveAutoRunEntry(servicePath); break;
        case AutostartResult::KeptUserChoice:
            log.Printf("\nLog-on start of the lighting service left off: %s\n", message.c_str());
            break;
        case AutostartResult::Failed:
            log.Printf("\nLog-on start of the lighting service not registered: %s!!\n", message.c_str());
            break;
    }
}

}  // namespace ovra::ui
