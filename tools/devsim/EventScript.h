#pragma once
// devsim's event file: one timed event per line, "<ms> <event>", the time in
// milliseconds since devsim started. Events:
//   unplug headset|mic      plug headset|mic
//   suspend                 resume
//   tone <Hz>               a sine into the playback device until the next audio event
//   silence                 no-output (the playback device disappears)
//   audio-server stop|start
// Blank lines and lines starting with '#' are ignored. Times never go back.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovra::devsim {

enum class EventKind { Unplug, Plug, Suspend, Resume, Tone, Silence, NoOutput, AudioServerStop, AudioServerStart };
enum class EventDevice { None, Headset, Mic };

struct ScriptedEvent {
    std::chrono::milliseconds at{0};
    EventKind kind = EventKind::Silence;
    EventDevice device = EventDevice::None;
    double hertz = 0;  // tone only
    int line = 0;      // in the file, for messages

    bool NeedsAudio() const;
};

// Parses the whole file; on the first bad line returns nothing and sets
// `error` to "line N: what is wrong".
std::optional<std::vector<ScriptedEvent>> ParseEventScript(std::string_view text, std::string& error);

// The event as written in the file ("tone 440", "unplug headset").
std::string Describe(const ScriptedEvent& event);

}  // namespace ovra::devsim
