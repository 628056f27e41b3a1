#pragma once
// RegisterAutoRun: where the lighting service lives and its start at log-on.

#include "platform/Autostart.h"
#include "platform/DebugLog.h"
#include "settings/SettingsStore.h"

namespace ovra::ui {

// Writes the installation folder (with its trailing separator) and the
// service's absolute path into the general settings, and registers the
// service's log-on start; once that is registered, the log-on start value
// names the service too (it is not written while the user keeps the log-on
// start turned off). Everything uses the folder this program runs from, never
// a bare name that a search would resolve. When the folder is unknown nothing
// is written; every failure is logged and start-up goes on.
void RegisterAutoRun(SettingsStore& settings, Autostart& autostart, DebugLog& log);

}  // namespace ovra::ui
