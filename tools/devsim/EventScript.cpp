/*
 * Parses the events file into ScriptedEvents, one per line of "<ms> <event> [argument]", and turns
 * events back into text. ParseEventScript splits the text into lines and the lines into words,
 * skips blank and '#' lines, and reads the time. It hands the remaining words to ParseEvent and
 * requires times never to go backwards. The first bad line ends parsing with an error that names
 * its line number. NeedsAudio and Describe read an event already parsed.
 */
#include "tools/devsim/EventScript.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace ovra::devsim {
namespace {

// The highest tone a 48 kHz output can carry.
constexpr double kHighestTone = 24000.0;

// Spaces, tabs and carriage returns all separate words, and runs of them yield no empty words: "
// 10\tplug  mic\r" gives "10", "plug", "mic".
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
    // The whole text must be consumed, so "10ms" and "5.0" fail as times, and from_chars refuses a
    // leading '+'.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Fills the event from its words (after the time); an error text otherwise.
std::string ParseEvent(const std::vector<std::string_view>& words, ScriptedEvent& event) {
    // The caller guarantees at least two words; arguments counts those after the event name.
    const std::string_view name = words[1];
    const std::size_t arguments = words.size() - 2;
    // "unplug headset" sets Unplug and Headset; "unplug" alone or "unplug headset mic" gets the
    // "needs" message.
    auto device = [&](EventKind kind) -> std::string {
        if (arguments != 1) return std::string(name) + " needs 'headset' or 'mic'";
        event.kind = kind;
        if (words[2] == "headset") event.device = EventDevice::Headset;
        else if (words[2] == "mic") event.device = EventDevice::Mic;
        else return "unknown device '" + std::string(words[2]) + "' (headset or mic)";
        return {};
    };
    auto plain = [&](EventKind kind) -> std::string {
        if (arguments != 0) return std::string(name) + " takes no argument";
        event.kind = kind;
        return {};
    };
    if (name == "unplug") return device(EventKind::Unplug);
    if (name == "plug") return device(EventKind::Plug);
    if (name == "suspend") return plain(EventKind::Suspend);
    if (name == "resume") return plain(EventKind::Resume);
    if (name == "silence") return plain(EventKind::Silence);
    if (name == "no-output") return plain(EventKind::NoOutput);
    if (name == "tone") {
        event.kind = EventKind::Tone;
        // from_chars also accepts "inf" and "nan", hence isfinite; "tone 440" and "tone 24000"
        // pass, "tone 0" and "tone 24001" fail.
        if (arguments != 1 || !ParseNumber(words[2], event.hertz) || !std::isfinite(event.hertz) ||
            event.hertz <= 0 || event.hertz > kHighestTone)
            return "tone needs a frequency in Hz above 0 and up to 24000";
        return {};
    }
    if (name == "audio-server") {
        if (arguments == 1 && words[2] == "stop") event.kind = EventKind::AudioServerStop;
        else if (arguments == 1 && words[2] == "start") event.kind = EventKind::AudioServerStart;
        else return "audio-server needs 'stop' or 'start'";
        return {};
    }
    return "unknown event '" + std::string(name) + "'";
}

}  // namespace

bool ScriptedEvent::NeedsAudio() const {
    // Unplug, Plug, Suspend and Resume fall to the default and need no audio.
    switch (kind) {
        case EventKind::Tone:
        case EventKind::Silence:
        case EventKind::NoOutput:
        case EventKind::AudioServerStop:
        case EventKind::AudioServerStart: return true;
        default: return false;
    }
}

std::optional<std::vector<ScriptedEvent>> ParseEventScript(std::string_view text, std::string& error) {
    std::vector<ScriptedEvent> events;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a newline is taken whole, and the text then becomes empty, ending
        // the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNumber;
        const auto words = Words(line);
        // Words never yields an empty word, so front() is always valid; a '#' counts only at the
        // start of the first word, so "10 plug mic # x" is an error.
        if (words.empty() || words[0].front() == '#') continue;

        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(lineNumber) + ": " + why;
            return std::nullopt;
        };
        long long ms = 0;
        // A negative number such as "-5" parses as a long long and is refused here.
        if (!ParseNumber(words[0], ms) || ms < 0) return fail("'" + std::string(words[0]) + "' is not a time in ms");
        if (words.size() < 2) return fail("an event must follow the time");
        ScriptedEvent event;
        event.at = std::chrono::milliseconds(ms);
        event.line = lineNumber;
        if (const std::string why = ParseEvent(words, event); !why.empty()) return fail(why);
        // Equal times are allowed and keep their file order; only a strictly earlier time is
        // refused.
        if (!events.empty() && event.at < events.back().at)
            return fail("time " + std::to_string(ms) + " comes before the line above it");
        events.push_back(event);
    }
    return events;
}

std::string Describe(const ScriptedEvent& event) {
    // The device is read for every kind but used only by plug and unplug.
    const char* device = event.device == EventDevice::Headset ? "headset" : "mic";
    switch (event.kind) {
        case EventKind::Unplug: return std::string("unplug ") + device;
        case EventKind::Plug: return std::string("plug ") + device;
        case EventKind::Suspend: return "suspend";
        case EventKind::Resume: return "resume";
        case EventKind::Tone: {
            char text[48];
            // %g drops trailing zeros, so 440.0 reads "tone 440".
            std::snprintf(text, sizeof text, "tone %g", event.hertz);
            return text;
        }
        case EventKind::Silence: return "silence";
        case EventKind::NoOutput: return "no-output";
        case EventKind::AudioServerStop: return "audio-server stop";
        case EventKind::AudioServerStart: return "audio-server start";
    }
    // Only a kind outside the listed ones reaches here.
    return "?";
}

}  // namespace ovra::devsim
