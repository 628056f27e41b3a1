/*
 * Checks ParseOptions on argument lists: which fields each option sets, the defaults for an empty
 * list, and the exact error text for each refusal. A refusal leaves ParseOptions' result false and
 * puts the message in error.
 */
#include <gtest/gtest.h>

#include "tools/devsim/DevsimOptions.h"

namespace ovra::devsim {
namespace {

TEST(DevsimOptions, ParsesDevicesModeAndCommand) {
    std::string error;
    // Only the first "--" ends option parsing; everything after it, including a second "--",
    // becomes the command verbatim.
    auto options = ParseOptions({"--headset", "gen2entry", "--mic", "--", "ovractl", "--", "get"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->headset, HeadsetChoice::Gen2Entry);
    EXPECT_TRUE(options->microphone);
    EXPECT_FALSE(options->demo);
    EXPECT_EQ(options->command, (std::vector<std::string>{"ovractl", "--", "get"}));

    // No arguments: a Gen2 headset, no command, no audio and no config directory.
    options = ParseOptions({}, error);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->headset, HeadsetChoice::Gen2);
    EXPECT_TRUE(options->command.empty());
    EXPECT_FALSE(options->audio);
    EXPECT_TRUE(options->configDir.empty());
}

TEST(DevsimOptions, ParsesTheSystemTestOptions) {
    std::string error;
    auto options = ParseOptions({"--headset", "tv520", "--mic", "--config", "cfg", "--audio", "--events", "ev.txt",
                                 "--log", "out.log", "--", "lumiserv"},
                                error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->headset, HeadsetChoice::Tv520);
    EXPECT_TRUE(IsBridgeHeadset(options->headset));
    EXPECT_TRUE(options->audio);
    EXPECT_EQ(options->configDir, "cfg");
    EXPECT_EQ(options->eventsFile, "ev.txt");
    EXPECT_EQ(options->logFile, "out.log");
    EXPECT_EQ(options->command, (std::vector<std::string>{"lumiserv"}));
    // A second parse reuses options to check that gen2mid maps to its own choice.
    options = ParseOptions({"--headset", "gen2mid"}, error);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->headset, HeadsetChoice::Gen2Mid);
}

TEST(DevsimOptions, RefusesWhatItCannotDo) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // An empty value counts as missing, as "--events" with "" shows. "none" is a valid headset but
    // not for --demo.
    for (const auto& c : std::vector<Case>{
             {{"--headset"}, "--headset needs a value"},
             {{"--headset", "gen3"}, "unknown headset 'gen3'"},
             {{"--config"}, "--config needs a value"},
             {{"--events", ""}, "--events needs a value"},
             {{"--log"}, "--log needs a value"},
             {{"--frobnicate"}, "unknown argument '--frobnicate'"},
             {{"--"}, "'--' needs a command after it"},
             {{"--demo", "--", "true"}, "--demo and a command exclude each other"},
             {{"--demo", "--headset", "none"}, "--demo needs a headset"},
         }) {
        // A fresh error string per case, so text left by one case cannot satisfy the next.
        std::string error;
        EXPECT_FALSE(ParseOptions(c.args, error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace ovra::devsim
