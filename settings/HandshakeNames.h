#pragma once
// The names by which the window program and the service find and signal each
// other. Kept letter for letter: older installations of either program use
// the same ones.

namespace ovra {

// Manual-reset events, created by whichever program comes first.
inline constexpr const char* kSettingDataEvent = "Global\\ledsettingdataevent";
inline constexpr const char* kDelayEvent = "Global\\waitleddelayevent";
inline constexpr const char* kFinishEvent = "Global\\waitledfinishevent";

// While some other software holds this mutex, the service stays idle. No
// program of ours ever creates it.
inline constexpr const char* kForeignIdleMutex = "DOZIDODUdavevedi";

// Held by the running window program: one per user.
inline constexpr const char* kProgramInstanceMutex = "OVRA(ZIRUZAVUVU).exe";

inline constexpr const char* kServiceWindowTitle = "QUELT VIR ARE Zizarizler Service";
inline constexpr const char* kMainWindowTitle = "QUELT VIR ARE Zizarizler";
// Posted to the main window after the service stored the default lighting.
inline constexpr const char* kDefaultsRestoredMessage = "WM_LEDToDefaultByService";

inline constexpr const char* kServiceProgram = "lumiserv.exe";

}  // namespace ovra
