/*
 * Checks the event-script parser on good and bad text. A good script must give back every event in
 * order, each with its time in milliseconds, its source line and a description. A bad script must
 * give back no events and an error that names the line and the fault.
 */
#include "tools/devsim/EventScript.h"

#include <gtest/gtest.h>

namespace ovra::devsim {
namespace {

using std::chrono::milliseconds;

// Leading spaces, a tab between time and event, and a trailing carriage return are all accepted.
// Two events may share a time (2000 and 3000 each appear twice), because only a time smaller than
// the line above is refused.
TEST(EventScript, ReadsEveryEventWithItsTimeAndSkipsCommentsAndBlankLines) {
    std::string error;
    const auto events = ParseEventScript(
        "# music, then the headset comes and goes\n"
        "0 tone 440\n"
        "\n"
        "  1500\ttone 3000.5  \r\n"
        "2000 unplug headset\n"
        "2000 plug headset\n"
        "2500 unplug mic\n"
        "3000 suspend\n"
        "3000 resume\n"
        "3500 silence\n"
        "3600 no-output\n"
        "3700 audio-server stop\n"
        "3800 audio-server start",
        error);
    // This is an ASSERT because the dereferences below would be invalid on a failed parse, and the
    // error text shows why it failed.
    ASSERT_TRUE(events) << error;
    std::vector<std::string> described;
    // Joining the time and the description into one string lets a single comparison check both the
    // order and the content of every event.
    for (const auto& event : *events) described.push_back(std::to_string(event.at.count()) + " " + Describe(event));
    EXPECT_EQ(described, (std::vector<std::string>{"0 tone 440", "1500 tone 3000.5", "2000 unplug headset",
                                                   "2000 plug headset", "2500 unplug mic", "3000 suspend",
                                                   "3000 resume", "3500 silence", "3600 no-output",
                                                   "3700 audio-server stop", "3800 audio-server start"}));
    EXPECT_EQ((*events)[1].line, 4);
    // A tone needs audio output, while plugging or unplugging a device does not.
    EXPECT_TRUE((*events)[0].NeedsAudio());
    EXPECT_FALSE((*events)[2].NeedsAudio());
}

TEST(EventScript, ABadLineIsNamedWithItsNumberAndWhatIsWrong) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"100 tone\n", "line 1: tone needs a frequency in Hz above 0 and up to 24000"},
        {"100 tone -5\n", "line 1: tone needs a frequency in Hz above 0 and up to 24000"},
        {"100 tone 30000\n", "line 1: tone needs a frequency in Hz above 0 and up to 24000"},
        {"100 tone nan\n", "line 1: tone needs a frequency in Hz above 0 and up to 24000"},
        {"# ok\n100 unplug\n", "line 2: unplug needs 'headset' or 'mic'"},
        {"100 plug speaker\n", "line 1: unknown device 'speaker' (headset or mic)"},
        {"100 suspend now\n", "line 1: suspend takes no argument"},
        {"100 audio-server restart\n", "line 1: audio-server needs 'stop' or 'start'"},
        {"100 explode\n", "line 1: unknown event 'explode'"},
        {"soon suspend\n", "line 1: 'soon' is not a time in ms"},
        {"-5 suspend\n", "line 1: '-5' is not a time in ms"},
        {"100\n", "line 1: an event must follow the time"},
        {"200 suspend\n100 resume\n", "line 2: time 100 comes before the line above it"},
    };
    // Each case must fail and leave exactly its own message. The error string is fresh for each
    // case, so no text carries over. The last case shows that a smaller time is refused, while an
    // equal time is not.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseEventScript(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

}  // namespace
}  // namespace ovra::devsim
