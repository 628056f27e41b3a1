/*
 * Checks ParseLanguageFile, which turns a language file's text into a LanguageTable. The table
 * holds texts keyed by a 16-bit id, problems each carrying a line number and a message, and a
 * refused flag. A bad line is skipped and named while the other lines still count. A later line
 * replaces an earlier one, and an empty text removes the id. Texts are cut by characters, not
 * bytes. A file over kMaxLanguageFileBytes yields nothing.
 */
#include "ui_program/shell/LanguageFile.h"

#include <gtest/gtest.h>

#include <string>

namespace ovra::ui {
namespace {

std::string Repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// This input covers a leading UTF-8 byte order mark, CRLF endings, blank and indented comment
// lines, and trimming of spaces and tabs around the id and the text while inner spaces stay. It
// also covers the escapes for backslash and newline, leading zeros on the id, a split at the first
// '=' only, the top id 65535, and a last line without a line end.
TEST(LanguageFileTest, ReadsTextsWithCommentsBlanksEscapesAndWindowsLineEnds) {
    const LanguageTable table = ParseLanguageFile(
        "\xEF\xBB\xBF# a comment\r\n"
        "\n"
        "   # an indented comment\n"
        "102 = 应用\r\n"
        "\t103=Light  effects \t\n"
        "104 = back\\\\slash and\\nbreak\n"
        "00105 = Breathing = slow\n"
        "65535 = last id\n"
        "106 = no line end at the end");
    EXPECT_TRUE(table.problems.empty());
    EXPECT_FALSE(table.refused);
    const std::map<std::uint16_t, std::string> expected = {
        {102, "应用"},
        {103, "Light  effects"},
        {104, "back\\slash and\nbreak"},
        {105, "Breathing = slow"},
        {65535, "last id"},
        {106, "no line end at the end"},
    };
    EXPECT_EQ(table.texts, expected);
}

TEST(LanguageFileTest, BadLinesAreSkippedAndNamedWhileTheOthersCount) {
    struct Case {
        std::string line;
        std::string problem;
    };
    // The NUL case passes an explicit length of 16, because building a std::string from the
    // literal alone would stop at the embedded NUL.
    const Case cases[] = {
        {"102 Apply", "no '=' after the id"},
        {"= Apply", "the id is not a number from 0 to 65535"},
        {"65536 = Apply", "the id is not a number from 0 to 65535"},
        {"-1 = Apply", "the id is not a number from 0 to 65535"},
        {"10 2 = Apply", "the id is not a number from 0 to 65535"},
        {"0x66 = Apply", "the id is not a number from 0 to 65535"},
        {"102 = a\\tb", "unknown escape \"\\t\""},
        {"102 = ends in \\", "a backslash ends the text"},
        {"102 = bad \xC3\x28 byte", "the text is not UTF-8"},
        {"102 = over-long \xC0\xAF slash", "the text is not UTF-8"},
        {"102 = cut \xE5\xBA", "the text is not UTF-8"},
        {"102 = bell\a", "the text holds a control character"},
        {std::string("102 = nul\0inside", 16), "the text holds a control character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const LanguageTable table = ParseLanguageFile("103 = kept\n" + c.line + "\n104 = kept too\n");
        ASSERT_EQ(table.problems.size(), 1u);
        EXPECT_EQ(table.problems[0].line, 2u);
        EXPECT_EQ(table.problems[0].what, c.problem);
        EXPECT_EQ(table.texts, (std::map<std::uint16_t, std::string>{{103, "kept"}, {104, "kept too"}}));
    }
}

TEST(LanguageFileTest, ALaterLineReplacesAnEarlierOneAndAnEmptyTextMeansNone) {
    // "103 =" removes the earlier 103 rather than storing an empty text, and "104 =" followed only
    // by spaces counts as empty too. None of these lines is a problem.
    const LanguageTable table = ParseLanguageFile("102 = first\n102 = second\n103 = gone\n103 =\n104 =   \n");
    EXPECT_TRUE(table.problems.empty());
    EXPECT_EQ(table.texts, (std::map<std::uint16_t, std::string>{{102, "second"}}));
}

TEST(LanguageFileTest, LongTextsAreCutAfter259CharactersNeverInsideOne) {
    // "灯" takes three bytes: a cut by bytes would split it.
    const std::string exact = Repeat("灯", kMaxTextCharacters);
    const LanguageTable fits = ParseLanguageFile("102 = " + exact + "\n");
    EXPECT_TRUE(fits.problems.empty());
    EXPECT_EQ(fits.texts.at(102), exact);

    const LanguageTable cut = ParseLanguageFile("102 = " + exact + "x灯\n103 = " + Repeat("\\n", 300) + "\n");
    EXPECT_EQ(cut.texts.at(102), exact);
    EXPECT_EQ(cut.texts.at(103), Repeat("\n", kMaxTextCharacters));  // an escape is one character
    ASSERT_EQ(cut.problems.size(), 2u);
    EXPECT_EQ(cut.problems[0].line, 1u);
    EXPECT_EQ(cut.problems[0].what, "the text is cut after 259 characters");

    // What lies beyond the cut is still checked: a spoiled line is skipped whole.
    const LanguageTable spoiled = ParseLanguageFile("102 = " + exact + "\xFF\n");
    EXPECT_TRUE(spoiled.texts.empty());
    EXPECT_EQ(spoiled.problems.at(0).what, "the text is not UTF-8");
}

TEST(LanguageFileTest, AFileLargerThanTheBoundIsRefusedWhole) {
    const std::string big = "102 = Apply\n" + std::string(kMaxLanguageFileBytes, '#');
    const LanguageTable table = ParseLanguageFile(big);
    EXPECT_TRUE(table.refused);
    EXPECT_TRUE(table.texts.empty());
    ASSERT_EQ(table.problems.size(), 1u);
    EXPECT_EQ(table.problems[0].line, 0u);
}

}  // namespace
}  // namespace ovra::ui
