#pragma once
// The device lines of a devsim log file as data, for the system tests:
//   t=<ms> headset|mic on|off effect=<name> color=<RRGGBB> mode=<n>
//   # t=<ms> <note>
//   # t=<ms> frames headset=<n> mic=<n>   (a program set a frame counter)
// plus small questions a scenario asks of them.

#include <cstdint>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace ovra::test {

struct Shown {
    long t = 0;
    std::string device;  // "headset", "mic"
    bool on = false;
    std::string effect;
    std::uint32_t colour = 0;  // 0xRRGGBB
};

struct Note {
    long t = 0;
    std::string text;
};

// Where both animations stood when a program set a frame counter.
struct Frames {
    long t = 0;
    int headset = 0;
    int mic = 0;
};

struct Timeline {
    std::vector<Shown> shown;
    std::vector<Note> notes;
    std::vector<Frames> frames;
    std::string text;  // the whole file, for messages

    static Timeline Read(const std::string& logFile) {
        Timeline timeline;
        std::ifstream in(logFile);
        std::stringstream all;
        all << in.rdbuf();
        timeline.text = all.str();
        static const std::regex device(R"(^t=(\d+) (\w+) (on|off) effect=(\S+) color=([0-9A-F]{6}) mode=\d+.*$)");
        static const std::regex note(R"(^# t=(\d+) (.*)$)");
        static const std::regex frames(R"(^frames headset=(\d+) mic=(\d+)$)");
        std::istringstream lines(timeline.text);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_match(line, m, device)) {
                timeline.shown.push_back({std::stol(m[1]), m[2], m[3] == "on", m[4],
                                          static_cast<std::uint32_t>(std::stoul(m[5], nullptr, 16))});
            } else if (std::regex_match(line, m, note)) {
                timeline.notes.push_back({std::stol(m[1]), m[2]});
                const std::string text = m[2];
                std::smatch f;
                if (std::regex_match(text, f, frames))
                    timeline.frames.push_back({std::stol(m[1]), std::stoi(f[1]), std::stoi(f[2])});
            }
        }
        return timeline;
    }

    // The time of the first note that contains `part`.
    std::optional<long> NoteAt(const std::string& part) const {
        for (const auto& n : notes)
            if (n.text.find(part) != std::string::npos) return n.t;
        return std::nullopt;
    }

    std::vector<Shown> Of(const std::string& device, long from = 0, long to = 1L << 40) const {
        std::vector<Shown> out;
        for (const auto& s : shown)
            if (s.device == device && s.t >= from && s.t < to) out.push_back(s);
        return out;
    }

    // What `device` showed last before `t`.
    std::optional<Shown> LastBefore(const std::string& device, long t) const {
        std::optional<Shown> last;
        for (const auto& s : shown)
            if (s.device == device && s.t < t) last = s;
        return last;
    }
};

// Which of the three components is strongest (0 red, 1 green, 2 blue).
inline int Dominant(std::uint32_t colour) {
    const int r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    if (r >= g && r >= b) return 0;
    return g >= b ? 1 : 2;
}

}  // namespace ovra::test
