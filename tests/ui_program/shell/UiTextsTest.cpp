/*
 * Checks LoadUiTexts. It finds the language file for a UiLanguage among the program files, parses
 * it and lays its texts over the window's built-in English ones, logging what went wrong. The
 * tests cover the shipped files for the three languages, a missing, unreadable or oversized file,
 * ids that a file may not replace, and a cap on how many bad lines are logged one by one.
 */
#include "ui_program/shell/UiTexts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/fake/InMemoryProgramFiles.h"
#include "platform/fake/RecordingDebugLog.h"
#include "ui_program/shell/LanguageFile.h"

namespace ovra::ui {
namespace {

// The texts a test compares, in the window's order.
std::vector<std::string> Shown(const WindowTexts& t) {
    return {t.apply, t.lightEffects, t.staticEffect, t.breathing, t.strobing, t.colourCycle,
            t.rainbow, t.specialEffects, t.music, t.sync};
}

// These are the window's own texts, and every case without a usable file must show them unchanged.
const std::vector<std::string> kEnglish = {"Apply", "Light effects", "Static", "Breathing", "Strobing",
                                           "Color Cycle", "Rainbow", "Special Effects", "Music",
                                           "Sync to other device"};

// The shipped files are read from OVRA_SOURCE_DIR or else from the current folder. A file that
// cannot be opened gives an empty string, which the test's ASSERT reports.
std::string ShippedFile(const std::string& name) {
    const char* source = std::getenv("OVRA_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") + "/assets/languages/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(UiTextsTest, TheShippedFilesAreCleanAndEachLanguageTakesItsOwn) {
    struct Case {
        UiLanguage language;
        std::string file;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {UiLanguage::English, "QUELTVGAOVRAeng.lang", kEnglish},
        {UiLanguage::SimplifiedChinese, "QUELTVGAOVRAchs.lang",
         {"应用", "灯光效果", "静态", "呼吸", "频闪", "色彩循环", "Rainbow", "特殊效果", "音乐",
          "Sync to other device"}},
        {UiLanguage::TraditionalChinese, "QUELTVGAOVRAcht.lang",
         {"套用", "燈光效果", "靜態", "呼吸", "閃爍", "色彩循環", "Rainbow", "特殊效果", "音樂",
          "Sync to other device"}},
    };
    InMemoryProgramFiles files;
    // The first loop checks that each shipped file parses with no problem and holds every id from
    // 102 to 111, then puts it into the fake program files. The second loop loads each language
    // and expects its texts, with an empty log.
    for (const Case& c : cases) {
        const std::string bytes = ShippedFile(c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        const LanguageTable table = ParseLanguageFile(bytes);
        EXPECT_TRUE(table.problems.empty()) << c.file;
        for (std::uint16_t id = 102; id <= 111; ++id) EXPECT_TRUE(table.texts.count(id)) << c.file << " " << id;
        files.Put(c.file, bytes);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        RecordingDebugLog log;
        EXPECT_EQ(Shown(LoadUiTexts(c.language, files, log)), c.texts);
        EXPECT_TRUE(log.Texts().empty());
    }
}

TEST(UiTextsTest, WithoutAUsableFileTheWindowKeepsItsOwnTexts) {
    InMemoryProgramFiles files;
    // Three different failures are set up: the English file is absent, the Simplified Chinese file
    // is unreadable, and the Traditional Chinese file is over the size bound. Each logs its own
    // reason with the fake's folder in the path, and each keeps the English texts.
    files.MakeUnreadable("QUELTVGAOVRAchs.lang");
    files.Put("QUELTVGAOVRAcht.lang", "102 = 套用\n" + std::string(kMaxLanguageFileBytes, '#'));
    const std::pair<UiLanguage, const char*> cases[] = {
        {UiLanguage::English, "\nLanguage file /opt/ovra/QUELTVGAOVRAeng.lang not found: the window keeps its own texts\n"},
        {UiLanguage::SimplifiedChinese,
         "\nLanguage file /opt/ovra/QUELTVGAOVRAchs.lang unreadable: the window keeps its own texts\n"},
        {UiLanguage::TraditionalChinese,
         "\nLanguage file /opt/ovra/QUELTVGAOVRAcht.lang too large: the window keeps its own texts\n"},
    };
    for (const auto& [language, line] : cases) {
        RecordingDebugLog log;
        EXPECT_EQ(Shown(LoadUiTexts(language, files, log)), kEnglish);
        EXPECT_TRUE(log.Contains(line)) << line;
    }
}

TEST(UiTextsTest, OnlyTheIdsAFileHasAndMayReplaceChangeAndItsBadLinesAreLogged) {
    InMemoryProgramFiles files;
    // Only 102 changes a shown text. 105 is empty and 106 is spoiled by an unknown escape, so both
    // keep the built-in text. 112 and 114 parse but change none of the shown texts. The spoiled
    // line is logged with its line number, 3.
    files.Put("QUELTVGAOVRAchs.lang",
              "102 = 应用\n"
              "105 =\n"             // empty: keeps "Breathing"
              "106 = bad \\q\n"     // spoiled: keeps "Strobing"
              "114 = 同步\n"        // not from the language file
              "112 = 型号\n");
    RecordingDebugLog log;
    const WindowTexts texts = LoadUiTexts(UiLanguage::SimplifiedChinese, files, log);
    std::vector<std::string> expected = kEnglish;
    expected[0] = "应用";
    EXPECT_EQ(Shown(texts), expected);
    EXPECT_TRUE(log.Contains("\nLanguage file /opt/ovra/QUELTVGAOVRAchs.lang, line 3: unknown escape \"\\q\"\n"));
}

TEST(UiTextsTest, AFileFullOfBadLinesLogsAFewAndCountsTheRest) {
    std::string garbage;
    // Each of the 20 lines is bad. The summary names 12 more problems, so 8 are logged one by one,
    // and with the summary that makes 9 log entries.
    for (int i = 0; i < 20; ++i) garbage += "\x7F" "ELF binary junk\n";
    InMemoryProgramFiles files;
    files.Put("QUELTVGAOVRAeng.lang", garbage);
    RecordingDebugLog log;
    EXPECT_EQ(Shown(LoadUiTexts(UiLanguage::English, files, log)), kEnglish);
    EXPECT_EQ(log.Texts().size(), 9u);
    EXPECT_TRUE(log.Contains("\nLanguage file /opt/ovra/QUELTVGAOVRAeng.lang: 12 more problems\n"));
}

}  // namespace
}  // namespace ovra::ui
