/*
 * Checks the text of desktop entries: how an executable path is quoted and escaped for an Exec
 * line, which paths cannot go into an entry, what the service and launcher entries contain, and
 * which keys mark an entry as turned off by the user.
 */
#include "platform/linux/autostart/DesktopEntry.h"

#include <gtest/gtest.h>

namespace ovra {
namespace {

// Each case traces one escape rule. The path is wrapped in double quotes. A quote, dollar sign,
// backtick or backslash gets a backslash, and every backslash is then doubled, so a quote ends up
// as two backslashes and the quote, and a backslash as four. A percent sign is doubled. Spaces,
// parentheses and non-ASCII characters pass unchanged.
TEST(DesktopEntryTest, ExecQuotesThePathAndEscapesItTwice) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/lib/ovra/lumiserv", R"("/usr/lib/ovra/lumiserv")"},
        {"/home/ana/My Apps (new)/lumiserv", R"("/home/ana/My Apps (new)/lumiserv")"},
        {"/opt/a\"b/lumiserv", R"("/opt/a\\"b/lumiserv")"},
        {"/opt/$HOME/`x`/lumiserv", R"("/opt/\\$HOME/\\`x\\`/lumiserv")"},
        {"/opt/back\\slash/lumiserv", R"("/opt/back\\\\slash/lumiserv")"},
        {"/opt/100%/lumiserv", R"("/opt/100%%/lumiserv")"},
        {"/opt/灯光/lumiserv", R"("/opt/灯光/lumiserv")"},
    };
    for (const auto& [path, exec] : cases) EXPECT_EQ(DesktopExec(path), exec) << path;
}

// DesktopExec yields nothing for an empty or relative path, a tab or newline, or bytes that are
// not valid UTF-8. DesktopString does not refuse such text: it escapes a leading space as \s and a
// backslash, tab or newline as a two-character sequence.
TEST(DesktopEntryTest, PathsAnEntryCannotCarryAreRefused) {
    for (const std::string path : {"lumiserv", "", "/opt/new\nline/lumiserv", "/opt/tab\t/lumiserv",
                                   "/opt/bad\xFF/lumiserv"})
        EXPECT_FALSE(DesktopExec(path)) << path;
    EXPECT_FALSE(ServiceAutostartEntry("relative/lumiserv"));
    EXPECT_EQ(DesktopString(" lead\\ing\ttab\nline"), "\\slead\\\\ing\\ttab\\nline");
}

// Exec holds the quoted and escaped path, while TryExec holds the bare one, so the entry is
// skipped once nothing exists at that path. A freshly built entry never counts as turned off.
TEST(DesktopEntryTest, TheServiceEntryStartsItByItsPathAndIsSkippedOnceItIsGone) {
    const auto entry = ServiceAutostartEntry("/opt/my apps/lumiserv");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->starts_with("[Desktop Entry]\nType=Application\n"));
    EXPECT_NE(entry->find("\nExec=\"/opt/my apps/lumiserv\"\n"), std::string::npos);
    EXPECT_NE(entry->find("\nTryExec=/opt/my apps/lumiserv\n"), std::string::npos);
    EXPECT_NE(entry->find("\nNoDisplay=true\n"), std::string::npos);
    EXPECT_FALSE(EntryTurnedOff(*entry));

    const auto launcher = LauncherEntry("/usr/lib/ovra/OVRA(ZIRUZAVUVU)");
    ASSERT_TRUE(launcher);
    EXPECT_NE(launcher->find("\nExec=\"/usr/lib/ovra/OVRA(ZIRUZAVUVU)\"\n"), std::string::npos);
    EXPECT_NE(launcher->find("\nIcon=ovra\n"), std::string::npos);
}

// Only Hidden=true or X-GNOME-Autostart-enabled=false inside the [Desktop Entry] group turn an
// entry off. Key names are case sensitive, while spaces around = and CRLF line ends are accepted.
// The same text before the group, under another group or in a comment counts for nothing, and so
// does empty input.
TEST(DesktopEntryTest, AnEntryIsTurnedOffOnlyByTheStandardKeysOfItsMainGroup) {
    const std::pair<const char*, bool> cases[] = {
        {"[Desktop Entry]\nExec=x\nHidden=true\n", true},
        {"[Desktop Entry]\r\nHidden = true\r\n", true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", true},
        {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", false},
        {"[Desktop Entry]\nhidden=true\n", false},
        {"[Desktop Action x]\nHidden=true\n", false},
        {"Hidden=true\n[Desktop Entry]\nExec=x\n", false},
        {"[Desktop Entry]\n# Hidden=true\n", false},
        {"", false},
    };
    for (const auto& [text, off] : cases) EXPECT_EQ(EntryTurnedOff(text), off) << text;
}

}  // namespace
}  // namespace ovra
