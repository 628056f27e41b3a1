/*
 * Turns the registers of the simulated microphone, Gen2 mid headset and TV520 headset into one
 * text line each, built by Line, so that device lines can be compared and printed. Each Describe
 * function reads the mode and colour registers the way that device would, decides whether it is
 * on, and maps the mode number to a name through its own table by way of ModeName.
 */
#include "tools/devsim/DeviceDescriptions.h"

#include <cstdio>

#include "sim/i2c_devices/BridgeHeadsetModels.h"
#include "sim/mic/MicrophoneModel.h"

namespace ovra::devsim {
namespace {

// Colours print as two upper-case hex digits each, so Line(true, "static", 0xFF, 0, 0, 1) gives
// "on effect=static color=FF0000 mode=1".
std::string Line(bool on, const std::string& effect, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                 unsigned mode) {
    char text[96];
    std::snprintf(text, sizeof text, "%s effect=%s color=%02X%02X%02X mode=%u", on ? "on" : "off", effect.c_str(),
                  red, green, blue, mode);
    return text;
}

// A mode past the table or on a null slot falls back to "mode" plus its number: with the
// microphone table, mode 5 gives "mode5" and mode 9 gives "mode9".
std::string ModeName(unsigned mode, const char* const* names, unsigned count) {
    return mode < count && names[mode] ? names[mode] : "mode" + std::to_string(mode);
}

}  // namespace

std::string DescribeUnplugged() { return Line(false, "off", 0, 0, 0, 0); }

std::string DescribeMicrophone(const sim::MicrophoneModel& mic) {
    using M = sim::MicrophoneModel;
    // The microphone's own mode byte: 4 is dark, 0 was never set.
    static const char* const kNames[] = {nullptr, "static", "breathing", "colorcycle", nullptr, nullptr, "rainbow"};
    const unsigned mode = mic.Register(M::kMode);
    // When off, the effect reads "off" but the colour registers and the raw mode are still
    // reported.
    const bool on = mode != 4 && mode != 0;
    return Line(on, on ? ModeName(mode, kNames, 7) : "off", mic.Register(M::kRed), mic.Register(M::kGreen),
                mic.Register(M::kBlue), mode);
}

std::string DescribeGen2Mid(const sim::Gen2MidRegisterModel& registers) {
    using R = sim::Gen2MidRegisterModel;
    static const char* const kNames[] = {nullptr, "static", "breathing", "strobing", "colorcycle", nullptr, "rainbow"};
    // Here only 0 counts as off; the table has no name for 5, so mode 5 shows as "mode5", while 6
    // is "rainbow".
    const unsigned mode = registers.Register(R::kMode);
    return Line(mode != 0, mode != 0 ? ModeName(mode, kNames, 7) : "off", registers.Register(R::kRed),
                registers.Register(R::kGreen), registers.Register(R::kBlue), mode);
}

std::string DescribeTv520(const sim::Tv520HeadsetModel& headset) {
    using E = sim::EneControllerModel;
    const E& controller = headset.first;
    // Host-driven colours come from the direct bank; an own effect shows the
    // effect bank with the mode the last apply took.
    if (controller.Register(E::kDirectMode) == 1) {
        const sim::EneColour colour = controller.LedColour(E::kDirectBank, 0);
        // This branch reports the raw mode register, while the effect branch below reports
        // AppliedMode instead.
        return Line(true, "direct", colour.red, colour.green, colour.blue, controller.Register(E::kMode));
    }
    static const char* const kNames[] = {nullptr, "static", "breathing", "strobing", "colorcycle", "rainbow"};
    // This table has six entries, so 5 is "rainbow" here, unlike the Gen2 mid table, where rainbow
    // is 6.
    const unsigned mode = controller.AppliedMode();
    const sim::EneColour colour = controller.LedColour(E::kEffectBank, 0);
    return Line(mode != 0, mode != 0 ? ModeName(mode, kNames, 6) : "off", colour.red, colour.green, colour.blue, mode);
}

}  // namespace ovra::devsim
