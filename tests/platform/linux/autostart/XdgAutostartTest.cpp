/*
 * Tests registering the service for autostart, using a throwaway autostart folder. It covers the
 * entry written for the program, when an existing entry is replaced or kept, the messages given on
 * failure, and where the user's folder comes from in the environment. Each test gets a fresh
 * folder under /tmp whose autostart subfolder does not exist yet, so Register must create the
 * folders on the way.
 */
#include "platform/linux/autostart/XdgAutostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/autostart/DesktopEntry.h"

namespace ovra {
namespace {

namespace fs = std::filesystem;

class XdgAutostartTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so pattern then holds the path of the folder it
        // created.
        char pattern[] = "/tmp/ovra-autostart-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        autostartFolder_ = root_ + "/config/autostart";  // not there yet
    }
    // Write access on the root is restored before remove_all so the whole tree can be deleted.
    void TearDown() override {
        chmod(root_.c_str(), 0700);
        fs::remove_all(root_);
    }
    // Reads the whole entry file; a missing file gives an empty string.
    std::string Entry() const {
        std::ifstream in(autostartFolder_ + "/ovra-lumiserv.desktop");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void WriteEntry(const std::string& text) {
        fs::create_directories(autostartFolder_);
        std::ofstream(autostartFolder_ + "/ovra-lumiserv.desktop") << text;
    }

    std::string root_;
    std::string autostartFolder_;
};

TEST_F(XdgAutostartTest, WritesTheEntryForTheProgramInItsFolderOnceAndWholly) {
    // Trailing slashes of the install folder shrink to one. ProgramPath drops the .exe suffix, and
    // a name that climbs out of the folder with .. yields an empty path.
    XdgAutostart autostart("/opt/ovra lighting//", autostartFolder_);
    EXPECT_EQ(autostart.InstallFolder(), "/opt/ovra lighting/");
    EXPECT_EQ(autostart.ProgramPath("lumiserv.exe"), "/opt/ovra lighting/lumiserv");
    EXPECT_EQ(autostart.ProgramPath("../lumiserv"), "");
    std::string message;
    ASSERT_EQ(autostart.Register("lumiserv.exe", &message), AutostartResult::Registered) << message;
    EXPECT_EQ(Entry(), *ServiceAutostartEntry("/opt/ovra lighting/lumiserv"));
    // The entry is written with mode 0644.
    EXPECT_EQ(fs::status(autostartFolder_ + "/ovra-lumiserv.desktop").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // The same entry again is left as it is (no rewrite, no left-over files).
    const auto written = fs::last_write_time(autostartFolder_ + "/ovra-lumiserv.desktop");
    // Registering again with the same content leaves the modification time as it was. The entry
    // also stays the folder's only file, so nothing temporary is left behind.
    ASSERT_EQ(autostart.Register("lumiserv.exe", &message), AutostartResult::Registered);
    EXPECT_EQ(fs::last_write_time(autostartFolder_ + "/ovra-lumiserv.desktop"), written);
    EXPECT_EQ(std::distance(fs::directory_iterator(autostartFolder_), fs::directory_iterator()), 1);
}

// An entry pointing at an old place is overwritten with the current one. Once Hidden=true marks it
// as turned off, Register returns KeptUserChoice, says so in its message and leaves the text byte
// for byte.
TEST_F(XdgAutostartTest, AnOldEntryIsReplacedButOneTheUserTurnedOffIsKept) {
    WriteEntry("[Desktop Entry]\nType=Application\nExec=/old/place/lumiserv\n");
    XdgAutostart autostart("/opt/ovra", autostartFolder_);
    std::string message;
    ASSERT_EQ(autostart.Register("lumiserv.exe", &message), AutostartResult::Registered);
    EXPECT_EQ(Entry(), *ServiceAutostartEntry("/opt/ovra/lumiserv"));

    const std::string turnedOff = "[Desktop Entry]\nType=Application\nExec=/old/place/lumiserv\nHidden=true\n";
    WriteEntry(turnedOff);
    EXPECT_EQ(autostart.Register("lumiserv.exe", &message), AutostartResult::KeptUserChoice);
    EXPECT_NE(message.find("turned off"), std::string::npos);
    EXPECT_EQ(Entry(), turnedOff);
}

TEST_F(XdgAutostartTest, FailuresSayWhyAndLeaveNothingBehind) {
    std::string message;
    XdgAutostart relative("", autostartFolder_);  // the running test's own folder: fine
    EXPECT_EQ(relative.Register("lumiserv.exe", &message), AutostartResult::Registered) << message;
    // Removed so each case below starts from its own folder state.
    fs::remove_all(autostartFolder_);

    // With the folder at mode 0500 the entry cannot be created. The message names the entry's full
    // path, and once write access is restored the folder is empty.
    if (geteuid() != 0) {  // root writes anywhere
        fs::create_directories(autostartFolder_);
        chmod(autostartFolder_.c_str(), 0500);
        XdgAutostart readOnly("/opt/ovra", autostartFolder_);
        EXPECT_EQ(readOnly.Register("lumiserv.exe", &message), AutostartResult::Failed);
        EXPECT_NE(message.find("cannot write " + autostartFolder_ + "/ovra-lumiserv.desktop"), std::string::npos)
            << message;
        chmod(autostartFolder_.c_str(), 0700);
        EXPECT_EQ(std::distance(fs::directory_iterator(autostartFolder_), fs::directory_iterator()), 0);
    }

    // A regular file sitting where a parent folder should be makes creating the folder fail, and
    // the message names the folder it could not create.
    std::ofstream(root_ + "/file") << "in the way";
    XdgAutostart blocked("/opt/ovra", root_ + "/file/autostart");
    EXPECT_EQ(blocked.Register("lumiserv.exe", &message), AutostartResult::Failed);
    EXPECT_NE(message.find("cannot create " + root_ + "/file/autostart"), std::string::npos) << message;

    // A newline in the install folder makes the program path impossible to express in an entry, so
    // Register fails and says why.
    XdgAutostart unsayable("/opt/new\nline", autostartFolder_);
    EXPECT_EQ(unsayable.Register("lumiserv.exe", &message), AutostartResult::Failed);
    EXPECT_NE(message.find("cannot be written into a desktop entry"), std::string::npos);
}

// XDG_CONFIG_HOME counts only when it is absolute; otherwise HOME plus .config is used, and with
// neither set the result is empty. The variables are changed for the whole test process.
TEST_F(XdgAutostartTest, TheUsersFolderComesFromXdgConfigHomeElseHome) {
    setenv("XDG_CONFIG_HOME", "/home/ana/.cfg", 1);
    setenv("HOME", "/home/ana", 1);
    EXPECT_EQ(XdgAutostart::UserAutostartFolder(), "/home/ana/.cfg/autostart");
    setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(XdgAutostart::UserAutostartFolder(), "/home/ana/.config/autostart");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_EQ(XdgAutostart::UserAutostartFolder(), "");
}

}  // namespace
}  // namespace ovra
