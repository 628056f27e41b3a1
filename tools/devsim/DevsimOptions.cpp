/*
 * Holds the usage text and turns devsim's argument list into Options. ParseOptions walks the
 * arguments left to right, consuming the value of each option that takes one. It stops at '--' and
 * treats the rest as the command, then rejects combinations that cannot go together.
 * IsBridgeHeadset picks out the two headset choices that sit behind the bridge chip.
 */
#include "tools/devsim/DevsimOptions.h"

namespace ovra::devsim {

const char* const kUsage =
    "usage: devsim [--headset gen2|gen2-alt|gen2entry|gen2mid|tv520|none] [--mic] [--config DIR]\n"
    "              [--audio] [--events FILE] [--log FILE] [--demo | -- COMMAND [ARG...]]\n"
    "  Starts virtual devices (default: a Gen2 headset 0b05:1855; gen2-alt is 0d8c:01ac,\n"
    "  gen2entry 0b05:1859, gen2mid 0b05:1858 and tv520 0b05:1876 behind the USB bridge\n"
    "  chip; --mic adds the MK470 microphone 0b05:1842), runs COMMAND inside them and\n"
    "  prints a line whenever what a device shows changes:\n"
    "    t=<ms> headset|mic on|off effect=<name> color=<RRGGBB> mode=<n> [frame=<n>]\n"
    "  Every other line starts with '#', among them '# frames headset=<n> mic=<n>'\n"
    "  whenever a program sets an animation frame counter. The exit code is COMMAND's.\n"
    "  --config DIR   settings folder for everything started inside (default: a fresh\n"
    "                 temporary one, removed at the end)\n"
    "  --audio        a private sound server with one playback device for the music effect\n"
    "  --events FILE  timed events, one '<ms> <event>' a line: unplug|plug headset|mic,\n"
    "                 suspend, resume, tone <Hz>, silence, no-output, audio-server stop|start\n"
    "  --log FILE     the device lines go to FILE instead of standard output\n"
    "  --demo         runs ovractl (next to devsim) setting and reading back two effects\n"
    "  no COMMAND: keeps the devices up until Ctrl-C and prints the environment\n"
    "  that lets other programs reach them.\n"
    "  Hot-plug while it runs: SIGUSR1 unplugs/re-plugs the headset, SIGUSR2 the microphone.\n";

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Everything after '--', option-like words too, belongs to the command: "--mic -- prog
        // --mic" sets microphone and runs prog with the argument "--mic".
        if (arg == "--") {
            options.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            if (options.command.empty()) {
                error = "'--' needs a command after it";
                return std::nullopt;
            }
            break;
        }
        if (arg == "--help" || arg == "-h") {
            // Only a flag: parsing goes on, so a later unknown argument still ends in an error.
            options.help = true;
        } else if (arg == "--demo") {
            options.demo = true;
        } else if (arg == "--mic") {
            options.microphone = true;
        } else if (arg == "--audio") {
            options.audio = true;
        } else if (arg == "--config" || arg == "--events" || arg == "--log") {
            // An empty value is refused because empty means the default in Options; "--log ''" is
            // an error rather than silently writing to standard output.
            if (i + 1 == args.size() || args[i + 1].empty()) {
                error = arg + " needs a value";
                return std::nullopt;
            }
            // The option name picks which field receives the value; a repeated option keeps its
            // last value.
            std::string& target = arg == "--config" ? options.configDir
                                  : arg == "--events" ? options.eventsFile
                                                      : options.logFile;
            // The pre-increment steps past the value so the loop does not read it as an argument.
            target = args[++i];
        } else if (arg == "--headset") {
            // Unlike the three options above, an empty headset value is not caught here; it fails
            // below as an unknown headset.
            if (i + 1 == args.size()) {
                error = "--headset needs a value";
                return std::nullopt;
            }
            const std::string& value = args[++i];
            if (value == "gen2") options.headset = HeadsetChoice::Gen2;
            else if (value == "gen2-alt") options.headset = HeadsetChoice::Gen2AltIds;
            else if (value == "gen2entry") options.headset = HeadsetChoice::Gen2Entry;
            else if (value == "gen2mid") options.headset = HeadsetChoice::Gen2Mid;
            else if (value == "tv520") options.headset = HeadsetChoice::Tv520;
            else if (value == "none") options.headset = HeadsetChoice::None;
            else {
                error = "unknown headset '" + value + "'";
                return std::nullopt;
            }
        } else {
            error = "unknown argument '" + arg + "'";
            return std::nullopt;
        }
    }
    // These checks run after the loop, so argument order does not matter: "--demo -- cmd" and "--
    // cmd" after "--demo" are both refused.
    if (options.demo && !options.command.empty()) {
        error = "--demo and a command exclude each other";
        return std::nullopt;
    }
    // "--headset none" on its own is allowed; only the demo needs a headset.
    if (options.demo && options.headset == HeadsetChoice::None) {
        error = "--demo needs a headset";
        return std::nullopt;
    }
    return options;
}

bool IsBridgeHeadset(HeadsetChoice headset) {
    // Gen2Mid and Tv520 give true; every other choice, None included, gives false.
    return headset == HeadsetChoice::Gen2Mid || headset == HeadsetChoice::Tv520;
}

}  // namespace ovra::devsim
