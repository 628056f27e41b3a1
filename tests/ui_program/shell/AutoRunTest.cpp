/*
 * Checks that RegisterAutoRun records the program's folder and the service's path in the settings
 * store, writes the run value, registers a log-on start through the autostart fake, and logs what
 * it did. Each test passes the fixture's in-memory registry, a settings store over it and a
 * recording log, together with an InMemoryAutostart set up for the case. It then reads the stored
 * values back as text. A missing value reads as "(none)".
 */
#include "ui_program/shell/AutoRun.h"

#include <gtest/gtest.h>

#include "platform/fake/InMemoryAutostart.h"
#include "platform/fake/InMemoryRegistry.h"
#include "platform/fake/RecordingDebugLog.h"

namespace ovra::ui {
namespace {

class AutoRunTest : public testing::Test {
protected:
    // The text value, or "(none)".
    std::string Text(RegistryRoot root, std::string_view path, std::string_view name) {
        // The key is opened for reading only. A key that will not open, a failed query, or a value
        // with a bad status all read as "(none)". A value that is present but cannot be decoded as
        // a registry string reads as "(not text)". This lets an expectation tell an absent value
        // from a malformed one.
        std::unique_ptr<RegistryKey> key;
        if (registry_.OpenKey(root, path, RegistryAccess::Read, &key) != RegistryStatus::Ok) return "(none)";
        std::vector<RegistryRead> reads;
        const std::string_view names[] = {name};
        // Only one name is queried, with a 4096 size bound, so reads.at(0) is its only result.
        if (key->QueryValues(names, 4096, &reads) != RegistryStatus::Ok || reads.at(0).status != RegistryStatus::Ok)
            return "(none)";
        std::string text;
        if (!DecodeRegistryString(reads[0].value.data, &text)) return "(not text)";
        return text;
    }
    std::string InstallPath() { return Text(kSettingsRoot, kGeneralKey, kInstallPathValue); }
    std::string AutoRunPath() { return Text(kSettingsRoot, kGeneralKey, kAutoRunPathValue); }
    std::string RunValue() { return Text(kRunRoot, kRunKey, kRunValue); }

    // registry_ must be declared before settings_, because settings_ is built from it and members
    // are constructed in declaration order.
    InMemoryRegistry registry_;
    SettingsStore settings_{registry_};
    RecordingDebugLog log_;
};

// The folder ends in '/', so the expected service path is the folder with the service's name
// appended directly. The same string is expected in the settings, in the run value, in the
// autostart fake and in the log.
TEST_F(AutoRunTest, RegistersTheServiceByTheAbsolutePathOfThisProgramsFolder) {
    // A folder whose name would trip a search by bare name or a case-sensitive
    // match on the program's name.
    InMemoryAutostart autostart("/home/ana/Ovra (zirUZAVUVU)/bin/");
    RegisterAutoRun(settings_, autostart, log_);
    EXPECT_EQ(InstallPath(), "/home/ana/Ovra (zirUZAVUVU)/bin/");
    EXPECT_EQ(AutoRunPath(), "/home/ana/Ovra (zirUZAVUVU)/bin/lumiserv");
    EXPECT_EQ(RunValue(), "/home/ana/Ovra (zirUZAVUVU)/bin/lumiserv");
    EXPECT_EQ(autostart.Registered(), std::vector<std::string>{"/home/ana/Ovra (zirUZAVUVU)/bin/lumiserv"});
    EXPECT_TRUE(log_.Contains("\n/home/ana/Ovra (zirUZAVUVU)/bin/lumiserv\n"));
}

// The settings values are still written when the log-on start is off. Only the run value stays
// absent, and the reason is logged.
TEST_F(AutoRunTest, ALogOnStartTheUserTurnedOffOrThatFailsLeavesTheLogOnValueAlone) {
    InMemoryAutostart off;
    off.UserTurnedOff();
    RegisterAutoRun(settings_, off, log_);
    EXPECT_EQ(AutoRunPath(), "/opt/ovra/lumiserv");
    EXPECT_EQ(RunValue(), "(none)");
    EXPECT_TRUE(log_.Contains("\nLog-on start of the lighting service left off: turned off by the user\n"));

    // The same registry is reused here, so the run value must still be absent after a second
    // registration whose start failed. The fake's failure text appears in the log line unchanged.
    InMemoryAutostart failing;
    failing.FailWith("cannot write /home/ana/.config/autostart/ovra-lumiserv.desktop: Read-only file system");
    RegisterAutoRun(settings_, failing, log_);
    EXPECT_EQ(RunValue(), "(none)");
    EXPECT_TRUE(log_.Contains("\nLog-on start of the lighting service not registered: cannot write "
                              "/home/ana/.config/autostart/ovra-lumiserv.desktop: Read-only file system!!\n"));
}

// An empty folder stops registration before anything is written to the store or the autostart
// fake.
TEST_F(AutoRunTest, AnUnknownFolderWritesNothingAndAStoreThatCannotBeWrittenStopsNothing) {
    InMemoryAutostart unknown("");
    RegisterAutoRun(settings_, unknown, log_);
    EXPECT_EQ(InstallPath(), "(none)");
    EXPECT_TRUE(unknown.Registered().empty());
    EXPECT_TRUE(log_.Contains("\nThe program's folder is unknown: the lighting service is not registered!!\n"));

    // Once the store is made unavailable, the autostart registration still happens exactly once.
    registry_.SetUnavailable(true);
    InMemoryAutostart autostart;
    RegisterAutoRun(settings_, autostart, log_);
    EXPECT_EQ(autostart.Registered().size(), 1u);  // the log-on start does not need the store
}

}  // namespace
}  // namespace ovra::ui
