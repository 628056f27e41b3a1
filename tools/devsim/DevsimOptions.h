#pragma once
// devsim's command line (scripts and the system tests depend on it):
//   devsim [--headset gen2|gen2-alt|gen2entry|gen2mid|tv520|none] [--mic] [--config DIR]
//          [--audio] [--events FILE] [--log FILE] [--demo | -- COMMAND [ARG...]]
// Without --demo or a command it keeps the virtual devices up until Ctrl-C.

#include <optional>
#include <string>
#include <vector>

namespace ovra::devsim {

enum class HeadsetChoice { Gen2, Gen2AltIds, Gen2Entry, Gen2Mid, Tv520, None };

struct Options {
    HeadsetChoice headset = HeadsetChoice::Gen2;
    bool microphone = false;
    bool demo = false;
    bool help = false;
    bool audio = false;
    std::string configDir;   // empty: a fresh temporary folder, removed at the end
    std::string eventsFile;  // empty: no events
    std::string logFile;     // empty: standard output
    std::vector<std::string> command;  // run inside the testbed, empty: none
};

// Parses `args` (without the program name). On a usage error returns nothing
// and sets `error`.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

bool IsBridgeHeadset(HeadsetChoice headset);

extern const char* const kUsage;

}  // namespace ovra::devsim
