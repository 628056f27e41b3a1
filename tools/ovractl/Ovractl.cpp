/*
 * Implements the command-line tool. Run parses options and the command and checks the arguments
 * before it finds, opens and drives one device. A Finder asks DeviceConnections for each route
 * lazily and caches the answers. So list asks every route it needs, while the other commands stop
 * at the first device of the wanted kind, headsets before microphones. HidReleaseAtEnd releases a
 * HID connection when Run returns. With a running service, set and off go through
 * ApplyThroughService; otherwise the device is written directly.
 */
#include "tools/ovractl/Ovractl.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <ostream>

namespace ovra::ovractl {
namespace {

constexpr const char* kUsage =
    "usage: ovractl [--device headset|mic] <command>\n"
    "commands:\n"
    "  list                    supported devices found: <family> <vvvv>:<pppp> <node>\n"
    "  set <effect> <RRGGBB>   effect: static breathing strobing colorcycle music rainbow\n"
    "  off                     switch the light off\n"
    "  frame <0-255>           set the animation frame counter\n"
    "  get                     effect=<name> color=<RRGGBB> mode=<n> frame=<n>\n"
    "--device picks the device (default: the headset, else the microphone).\n"
    "exit codes: 0 done, 1 device or transfer failure, 2 usage error, 3 no supported device\n";

struct Request {
    std::optional<DeviceKind> kind;  // empty: headset, else microphone
    std::vector<std::string> words;  // command and its arguments
};

// Every usage error prints the message and then the full usage text to err, and gives exit code 2.
int UsageError(std::ostream& err, const std::string& message) {
    err << "ovractl: " << message << "\n" << kUsage;
    return kExitUsage;
}

std::optional<DeviceKind> ParseKind(const std::string& text) {
    if (text == "headset") return DeviceKind::Headset;
    if (text == "mic") return DeviceKind::Microphone;
    return std::nullopt;
}

// Both letter cases are accepted; signs, spaces and any other character give no digit.
std::optional<int> ParseHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// Exactly six hexadecimal digits.
std::optional<Colour> ParseColour(const std::string& text) {
    // Example: "FF8000" gives F,F → 255, then 8,0 → 128, then 0,0 → 0, so Colour{255, 128, 0}. A
    // leading '#' fails either the size or the digit check.
    if (text.size() != 6) return std::nullopt;
    int components[3];
    for (int i = 0; i < 3; ++i) {
        const auto high = ParseHexDigit(text[2 * i]);
        const auto low = ParseHexDigit(text[2 * i + 1]);
        if (!high || !low) return std::nullopt;
        components[i] = *high * 16 + *low;
    }
    return Colour{double(components[0]), double(components[1]), double(components[2])};
}

std::optional<std::uint8_t> ParseFrame(const std::string& text) {
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // For an unsigned value from_chars takes no sign or space, so "-1" and " 5" fail; ptr != end
    // rejects trailing text such as "12x", and "256" fails the range check.
    if (text.empty() || ec != std::errc() || ptr != end || value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// The routes in the order a device is looked for: the catalogue's order.
std::vector<DeviceRoute> LookupOrder() {
    // Keeps each route at its first appearance: catalogue routes A, A, B, A give A, B.
    std::vector<DeviceRoute> routes;
    for (const auto& entry : kDeviceCatalog)
        if (std::find(routes.begin(), routes.end(), entry.route) == routes.end())
            routes.push_back(entry.route);
    return routes;
}

// True when any catalogue family on this route is of that kind; it lets Finder skip routes without
// ever asking them.
bool RouteReaches(DeviceRoute route, DeviceKind kind) {
    return std::any_of(std::begin(kDeviceCatalog), std::end(kDeviceCatalog),
                       [&](const FamilyEntry& entry) { return entry.route == route && entry.kind == kind; });
}

DeviceKind KindOf(const PresentDevice& device) { return CatalogEntry(device.product.family).kind; }

// Asks the routes lazily, in order, and remembers their answers: finding a
// device may load a library or open a bus, so routes after the one that has
// the wanted device, and routes that reach no device of the wanted kind, are
// never asked.
class Finder {
public:
    // found_ has one empty slot per route; an empty slot means the route was not asked yet, which
    // differs from an asked route with no devices.
    explicit Finder(DeviceConnections& devices)
        : devices_(devices), routes_(LookupOrder()), found_(routes_.size()) {}

    const std::vector<PresentDevice>& Of(std::size_t index) {
        auto& slot = found_[index];
        // FindPresent runs at most once per route for each Finder; later calls reuse the cached
        // list, even an empty one.
        if (!slot) slot = devices_.FindPresent(routes_[index]);
        return *slot;
    }

    // With a kind, routes that cannot reach it are skipped unasked, and devices of other kinds on
    // asked routes are dropped; with no kind, every route is asked.
    std::vector<PresentDevice> All(std::optional<DeviceKind> kind) {
        std::vector<PresentDevice> all;
        for (std::size_t i = 0; i < routes_.size(); ++i) {
            if (kind && !RouteReaches(routes_[i], *kind)) continue;
            for (const auto& device : Of(i))
                if (!kind || KindOf(device) == *kind) all.push_back(device);
        }
        return all;
    }

    std::optional<PresentDevice> Choose(std::optional<DeviceKind> kind) {
        // Headsets are tried on all routes before any microphone, so a route reaching only
        // microphones is asked only when no headset was found or the microphone was asked for.
        const DeviceKind order[] = {DeviceKind::Headset, DeviceKind::Microphone};
        for (DeviceKind wanted : order) {
            if (kind && *kind != wanted) continue;
            for (std::size_t i = 0; i < routes_.size(); ++i) {
                if (!RouteReaches(routes_[i], wanted)) continue;
                for (const auto& device : Of(i))
                    if (KindOf(device) == wanted) return device;
            }
        }
        return std::nullopt;
    }

private:
    DeviceConnections& devices_;
    std::vector<DeviceRoute> routes_;
    std::vector<std::optional<std::vector<PresentDevice>>> found_;
};

// A HID headset is connected for one command only.
class HidReleaseAtEnd {
public:
    // Built for every chosen device, but the destructor releases only families on the HID route;
    // the others stay connected.
    HidReleaseAtEnd(DeviceConnections& devices, DeviceFamily family)
        : devices_(devices), family_(family) {}
    ~HidReleaseAtEnd() {
        if (CatalogEntry(family_).route == DeviceRoute::Hid) devices_.Release(family_);
    }
    // Copying is refused so that one command cannot release the family twice.
    HidReleaseAtEnd(const HidReleaseAtEnd&) = delete;
    HidReleaseAtEnd& operator=(const HidReleaseAtEnd&) = delete;

private:
    DeviceConnections& devices_;
    DeviceFamily family_;
};

const char* KindName(std::optional<DeviceKind> kind) {
    if (!kind) return "device";
    return *kind == DeviceKind::Headset ? "headset" : "microphone";
}

std::string Describe(const PresentDevice& device) {
    char text[32];
    // Each id is zero-padded to four lower-case hex digits: vendor 0x12 and product 0xab give
    // "0012:00ab".
    std::snprintf(text, sizeof text, "%04x:%04x", device.product.id.vendor, device.product.id.product);
    return std::string(DeviceFamilyName(device.product.family)) + " " + text + " " + device.where;
}

int List(const std::vector<PresentDevice>& all, std::ostream& out) {
    for (const auto& device : all) out << Describe(device) << "\n";
    // An empty list prints nothing and gives exit code 3; Run writes the message.
    return all.empty() ? kExitNoDevice : kExitDone;
}

int Get(LightingDevice& device, const PresentDevice& found, std::ostream& out, std::ostream& err) {
    // Only what the device says it can report is read; a device that reports neither prints an
    // empty line and still succeeds.
    const LightingReadBack reads = device.CanReport();
    std::optional<DeviceLightingState> setting;
    std::optional<std::uint8_t> frame;
    // The assignment in the condition keeps the value read; a failed read returns before anything
    // is printed, so output is all or nothing.
    if (reads.setting && !(setting = device.GetLEDSetting())) {
        err << "ovractl: cannot read the lighting of " << Describe(found) << "\n";
        return kExitDeviceFailure;
    }
    if (reads.frame && !(frame = device.GetLEDFrame())) {
        err << "ovractl: cannot read the frame counter of " << Describe(found) << "\n";
        return kExitDeviceFailure;
    }
    std::string line;
    // Joins fields with single spaces, with no space before the first.
    const auto field = [&](const std::string& text) { line += (line.empty() ? "" : " ") + text; };
    if (setting) {
        // With no effect in the setting, the effect field is left out, but colour and mode are
        // still printed.
        if (setting->light.effect)
            field("effect=" + std::string(LightingEffectName(*setting->light.effect)));
        char colour[16];
        // Upper-case hex, as set accepts it: red 255, green 128, blue 0 give "FF8000".
        std::snprintf(colour, sizeof colour, "%02X%02X%02X", setting->red, setting->green,
                      setting->blue);
        field(std::string("color=") + colour);
        field("mode=" + std::to_string(setting->mode));
    }
    if (frame) field("frame=" + std::to_string(*frame));
    out << line << "\n";
    return kExitDone;
}

// Connects the chosen device; null when it cannot be driven.
LightingDevice* Open(DeviceConnections& devices, const PresentDevice& chosen, DebugLog& log) {
    const DeviceFamily family = chosen.product.family;
    if (!devices.Connect(chosen.product)) return nullptr;
    // While the headset's Bluetooth link is on, it must not be changed.
    if (family == DeviceFamily::Gen2Mid && devices.Gen2MidBleOn()) {
        log.Write("BLE Status is ON. Unable to operate.\n");
        return nullptr;
    }
    return devices.Device(family);
}

// set/off while a service runs: never write a device the service holds.
int ApplyThroughService(ServicePath& service, LightingDevice& device, DeviceFamily family,
                        const LightingSetting& setting, const PresentDevice& chosen, std::ostream& err) {
    // Music counts only while the light is switched on: set gives lightSwitch 1, off gives 0.
    const bool music = setting.lightSwitch == 1 && setting.effect == LightingEffect::Music;
    // When the service already drives music for this family, the device is not written here at
    // all.
    if (music && service.DrivesMusic(family)) {
        // The service drives it already and goes on with the new choice.
        service.Store(family, setting);
        service.WakeUp();
        return kExitDone;
    }
    // A new music choice is stored only once the device shows the effect:
    // stored first, the service would take it up and never let go.
    if (!music) service.Store(family, setting);
    // On a timeout nothing is written, though a choice other than music has already been stored.
    if (!service.RequestRelease()) {
        err << "ovractl: the lighting service did not let go of " << Describe(chosen)
            << " within 3 s; nothing was written\n";
        return kExitDeviceFailure;
    }
    // Off calls SetLEDOff whatever effect the setting carries.
    const bool done = setting.lightSwitch == 1 ? device.SetLEDEffect(setting.effect, setting.colour) : device.SetLEDOff();
    if (music) service.Store(family, setting);
    // Finished is signalled even when the write failed, so the service is told in either case.
    service.Finished();
    if (music) service.WakeUp();  // the service takes the colours over
    if (!done) {
        err << "ovractl: " << Describe(chosen) << " did not take the choice\n";
        return kExitDeviceFailure;
    }
    return kExitDone;
}

}  // namespace

int Run(std::span<const std::string> args, DeviceConnections& devices, DebugLog& log,
        std::ostream& out, std::ostream& err, ServicePath* service) {
    Request request;
    // Options may stand anywhere among the words, and a later --device overrides an earlier one.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::optional<std::string> kindText;
        if (arg == "--device") {
            // A trailing --device with no value is a usage error rather than an empty kind.
            if (i + 1 == args.size()) return UsageError(err, "--device needs headset or mic");
            kindText = args[++i];
        } else if (arg.rfind("--device=", 0) == 0) {
            // rfind from position 0 is a prefix test; "--device=mic" loses its 9 prefix
            // characters, leaving "mic".
            kindText = arg.substr(9);
        } else if (arg == "--help" || arg == "-h") {
            out << kUsage;
            return kExitDone;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            return UsageError(err, "unknown option " + arg);
        } else {
            request.words.push_back(arg);
            continue;
        }
        // Reached only by the two --device forms, since every other branch continues or returns.
        request.kind = ParseKind(*kindText);
        if (!request.kind) return UsageError(err, "--device must be headset or mic, not " + *kindText);
    }
    if (request.words.empty()) return UsageError(err, "no command given");

    const std::string& command = request.words[0];
    const std::size_t argCount = request.words.size() - 1;
    const auto expectArgs = [&](std::size_t n) { return argCount == n; };

    std::optional<LightingEffect> effect;
    std::optional<Colour> colour;
    std::optional<std::uint8_t> frame;
    // All arguments are checked before any route is asked, so a usage error never loads a library
    // or opens a bus.
    if (command == "list" || command == "off" || command == "get") {
        if (!expectArgs(0)) return UsageError(err, command + " takes no arguments");
    } else if (command == "set") {
        if (!expectArgs(2)) return UsageError(err, "set needs <effect> <RRGGBB>");
        effect = LightingEffectFromName(request.words[1]);
        if (!effect) return UsageError(err, "unknown effect " + request.words[1]);
        colour = ParseColour(request.words[2]);
        if (!colour) return UsageError(err, "colour must be six hex digits, not " + request.words[2]);
    } else if (command == "frame") {
        if (!expectArgs(1)) return UsageError(err, "frame needs a number 0-255");
        frame = ParseFrame(request.words[1]);
        if (!frame) return UsageError(err, "frame must be a number 0-255, not " + request.words[1]);
    } else {
        return UsageError(err, "unknown command " + command);
    }

    // Creating the Finder asks no route yet; list and Choose ask routes as they need them.
    Finder finder(devices);
    if (command == "list") {
        const int code = List(finder.All(request.kind), out);
        // The no-device exit code from List is also what triggers the message.
        if (code == kExitNoDevice) err << "ovractl: no supported " << KindName(request.kind) << " found\n";
        return code;
    }

    const auto chosen = finder.Choose(request.kind);
    if (!chosen) {
        err << "ovractl: no supported " << KindName(request.kind) << " found\n";
        return kExitNoDevice;
    }
    // Declared before Open, so a HID connection is released on every return below, including a
    // failed Open.
    const HidReleaseAtEnd release(devices, chosen->product.family);
    LightingDevice* device = Open(devices, *chosen, log);
    if (!device) {
        err << "ovractl: cannot open " << Describe(*chosen) << "\n";
        return kExitDeviceFailure;
    }

    // get never goes through the service path.
    if (command == "get") return Get(*device, *chosen, out, err);
    if ((command == "set" || command == "off") && service && service->Running()) {
        // For off the setting is Static with a default colour and switch 0; ApplyThroughService
        // calls SetLEDOff for switch 0 and stores this setting.
        const LightingSetting setting{command == "set" ? *effect : LightingEffect::Static,
                                      command == "set" ? *colour : Colour{}, command == "set" ? 1 : 0};
        return ApplyThroughService(*service, *device, chosen->product.family, setting, *chosen, err);
    }
    // Without a service, set music still writes the effect, but the warning says the colours will
    // not follow the sound.
    if (command == "set" && *effect == LightingEffect::Music) err << kMusicNeedsService;

    // Exactly one of the three writes runs, since by here the command is set, off or frame.
    bool done = false;
    if (command == "set") done = device->SetLEDEffect(*effect, *colour);
    if (command == "off") done = device->SetLEDOff();
    if (command == "frame") done = device->SetLEDFrame(*frame);
    // A device that refuses the write gives exit code 1.
    if (!done) {
        err << "ovractl: " << Describe(*chosen) << " did not take the " << command
            << " command\n";
        return kExitDeviceFailure;
    }
    return kExitDone;
}

}  // namespace ovra::ovractl
