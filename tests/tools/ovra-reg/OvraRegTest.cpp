// ovra-reg, the settings inspector, run as a program on the store that the
// accessors write.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/fake/RecordingDebugLog.h"
#include "platform/linux/registry/SqliteRegistry.h"
#include "settings/SettingsStore.h"
#include "settings/SoundDriverSetting.h"
#include "tests/support/registry/TempStore.h"
#include "tools/ovra-reg/RegText.h"

namespace ovra {
namespace {

// The code stays -1 when the tool could not be started or did not exit normally. The out and err
// fields hold everything the child wrote to each stream.
struct Result {
    int code = -1;
    std::string out, err;
};

// Runs ovra-reg with the store folder and optional standard input.
Result RunTool(const std::vector<std::string>& args, const std::string& folder,
               const std::string& input = "") {
    // The program is found in OVRA_BIN_DIR, or in the current directory when that variable is
    // unset.
    const char* binDir = std::getenv("OVRA_BIN_DIR");
    const std::string tool = std::string(binDir ? binDir : ".") + "/ovra-reg";
    int in[2], out[2], err[2];
    // If a pipe cannot be made, the result is empty with code -1.
    if (::pipe(in) || ::pipe(out) || ::pipe(err)) return {};
    const pid_t pid = ::fork();
    // In the child, the pipe ends become standard input, output and error. All six original
    // descriptors are closed so that each pipe reaches end-of-file once the tool exits.
    // OVRA_CONFIG_DIR points the tool at the test's store. Exit code 127 reports that execv
    // failed.
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        ::setenv("OVRA_CONFIG_DIR", folder.c_str(), 1);
        // The first argument is the tool's own path. The const_cast is needed only because execv
        // takes non-const strings; the strings outlive the call.
        std::vector<char*> argv{const_cast<char*>(tool.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The empty body discards a failed write, so the tool just sees less input. Closing in[1]
    // afterwards gives the tool end-of-file on standard input.
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) {
    }
    ::close(in[1]);
    Result result;
    // Both output pipes are drained together, so a child that fills one pipe cannot stall while
    // the parent waits on the other. The loop ends once both pipes are closed, or when poll sees
    // nothing for 10 seconds.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && ::poll(fds, 2, 10000) > 0) {
        for (int i = 0; i < 2; ++i) {
            // Closed slots hold fd -1, which poll ignores. POLLHUP is included so that a closed
            // pipe still gets the read that returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // End-of-file or a read error retires that pipe and counts it off.
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only a normal exit gives a real code; a child killed by a signal reports -1.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// This is the key the settings store writes a headset's choice under, as ReadsWhatTheProgramsStore
// shows.
const std::string kHeadset = "HKLM\\Software\\Quelt\\OVRA(ZIRUZAVUVU)\\KYX_Headset";

// Each test gets a fresh temporary store, and Run points the tool at that store's folder.
class OvraReg : public ::testing::Test {
protected:
    Result Run(const std::vector<std::string>& args, const std::string& input = "") {
        return RunTool(args, dir_.Folder(), input);
    }
    testing::TempStore dir_;
};

// The steps run in order against one store, and later steps rely on what earlier ones wrote. The
// exit codes are 0 for success, 1 for not found and 2 for a usage error. Key and value names match
// regardless of case, a DWORD may be given in hex, and binary data is printed in lower case. The
// final get shows that none of the refused sets wrote the value "v".
TEST_F(OvraReg, CommandsAndExitCodes) {
    struct Step {
        std::vector<std::string> args;
        int code;
        std::string out;  // exact standard output
    } const steps[] = {
        {{"set", kHeadset, "LED Red", "REG_DWORD", "229"}, 0, ""},
        {{"get", kHeadset, "LED Red"}, 0, "REG_DWORD 229\n"},
        {{"get", "hklm\\software\\quelt\\ovra(ziruzavuvu)\\kyx_headset", "led red"}, 0, "REG_DWORD 229\n"},
        {{"set", kHeadset, "LED Red", "REG_DWORD", "0xFFFFFFFF"}, 0, ""},
        {{"get", kHeadset, "LED Red"}, 0, "REG_DWORD 4294967295\n"},
        {{"set", "HKCU\\Software\\T", "Path", "REG_SZ", "C:\\Tools\\lumiserv \"x\""}, 0, ""},
        {{"get", "HKCU\\Software\\T", "Path"}, 0, "REG_SZ C:\\Tools\\lumiserv \"x\"\n"},
        {{"set", "HKCU\\Software\\T", "Blob", "REG_BINARY", "00A0ff"}, 0, ""},
        {{"get", "HKCU\\Software\\T", "Blob"}, 0, "REG_BINARY 00a0ff\n"},
        {{"list", "HKCU\\Software"}, 0, "T\\\n"},
        {{"list", "HKCU\\Software\\T"}, 0, "\"Blob\" REG_BINARY 00a0ff\n\"Path\" REG_SZ C:\\Tools\\lumiserv \"x\"\n"},
        {{"list"}, 0, "HKLM\\\nHKCU\\\n"},
        // not found
        {{"get", kHeadset, "LED Green"}, 1, ""},
        {{"get", "HKLM\\Nope", "x"}, 1, ""},
        {{"list", "HKLM\\Nope"}, 1, ""},
        {{"delete", "HKCU\\Software\\T", "Blob"}, 0, ""},
        {{"delete", "HKCU\\Software\\T", "Blob"}, 1, ""},
        {{"get", "HKCU\\Software\\T", "Blob"}, 1, ""},
        {{"delete", "HKCU\\Software\\T"}, 0, ""},
        {{"delete", "HKCU\\Software\\T"}, 1, ""},
        {{"export", "HKLM\\Nope"}, 1, ""},
        // usage errors: nothing is written
        {{}, 2, ""},
        {{"frobnicate"}, 2, ""},
        {{"get", kHeadset}, 2, ""},
        {{"set", kHeadset, "v", "REG_QWORD", "1"}, 2, ""},
        {{"set", kHeadset, "v", "REG_DWORD", "12x"}, 2, ""},
        {{"set", kHeadset, "v", "REG_DWORD", "4294967296"}, 2, ""},
        {{"set", kHeadset, "v", "REG_DWORD", "-1"}, 2, ""},
        {{"set", kHeadset, "v", "REG_BINARY", "abc"}, 2, ""},
        {{"set", kHeadset, "v", "REG_SZ", "\xff"}, 2, ""},
        {{"set", "HKXX\\a", "v", "REG_DWORD", "1"}, 2, ""},
        {{"set", "HKLM\\a\\\\b", "v", "REG_DWORD", "1"}, 2, ""},
        {{"delete", "HKLM"}, 2, ""},
        {{"import", "/nonexistent/file"}, 2, ""},
        {{"get", kHeadset, "v"}, 1, ""},
    };
    for (const auto& step : steps) {
        const Result r = Run(step.args);
        std::string command;
        for (const auto& a : step.args) command += a + " ";
        EXPECT_EQ(r.code, step.code) << command << "\n" << r.err;
        EXPECT_EQ(r.out, step.out) << command;
        // Every failure must explain itself on standard error.
        if (step.code != 0) {
            EXPECT_FALSE(r.err.empty()) << command << ": no message";
        }
    }
}

// The inner block closes the registry before the tool reads the store. The stored colour 229.9 and
// 26.5 come back as DWORD 229 and 26, so the fraction is dropped.
TEST_F(OvraReg, ReadsWhatTheProgramsStore) {
    {
        RecordingDebugLog log;
        SqliteRegistry registry(log, dir_.Location());
        SettingsStore store(registry);
        store.SaveSyncStatus(3);
        store.StoreChoice(kHeadsetTarget, {LightingEffect::Rainbow, {229.9, 26.5, 0.0}, 1});
    }
    EXPECT_EQ(Run({"get", kHeadset, "LED Red"}).out, "REG_DWORD 229\n");
    EXPECT_EQ(Run({"get", kHeadset, "LED Green"}).out, "REG_DWORD 26\n");
    EXPECT_EQ(Run({"get", kHeadset, "LED Service Behavior"}).out, "REG_DWORD 5\n");
    EXPECT_EQ(Run({"get", "HKLM\\Software\\Quelt\\OVRA(ZIRUZAVUVU)\\Settings", "Sync Status"}).out,
              "REG_DWORD 3\n");
    // And the programs read what the tool sets.
    ASSERT_EQ(Run({"set", kHeadset, "LED Switch", "REG_DWORD", "0"}).code, 0);
    // A new registry is opened after the tool's write, so it reads the value the tool stored.
    RecordingDebugLog log;
    SqliteRegistry registry(log, dir_.Location());
    EXPECT_EQ(SettingsStore(registry).LoadLEDSwitch(kHeadsetTarget), 0u);
}

// The values stress the text format. They include an empty value name, a name with a quote, a
// backslash, a newline and a tab, a DWORD of one byte, a string with no terminator, an unnamed
// type 7, empty binary data and a non-ASCII name. The key name itself has brackets and quotes.
TEST_F(OvraReg, ExportThenImportRestoresEveryValueExactly) {
    {
        RecordingDebugLog log;
        SqliteRegistry registry(log, dir_.Location());
        SettingsStore store(registry);
        store.SaveSyncStatus(255);
        store.StoreChoice(kMicTarget, {LightingEffect::Music, {1, 2, 3}, 0});
        store.SaveAutoRunEntry("/opt/ovra/lumiserv");
        std::unique_ptr<RegistryKey> key;
        ASSERT_EQ(registry.CreateKey(RegistryRoot::LocalMachine, "Software\\Odd [x] \"y\"", &key),
                  RegistryStatus::Ok);
        const auto set = [&](std::string_view name, RegistryType type, std::vector<std::uint8_t> data) {
            ASSERT_EQ(key->SetValue(name, type, data), RegistryStatus::Ok) << name;
        };
        set("", RegistryType::String, {'A', 0, 0, 0});
        set("quote\" back\\ nl\n tab\t", RegistryType::Dword, {1, 2, 3, 4});
        set("short dword", RegistryType::Dword, {9});
        set("no terminator", RegistryType::String, {'A', 0});
        set("multi", static_cast<RegistryType>(7), {'a', 0, 0, 0, 0, 0});
        set("empty", RegistryType::Binary, {});
        set("ünï ✓", RegistryType::String, {0x3D, 0xD8, 0x00, 0xDE, 0, 0});
        std::unique_ptr<RegistryKey> empty;
        ASSERT_EQ(registry.CreateKey(RegistryRoot::CurrentUser, "Software\\Empty\\Leaf", &empty),
                  RegistryStatus::Ok);
    }
    const Result exported = Run({"export"});
    ASSERT_EQ(exported.code, 0) << exported.err;

    // The import goes into a second, separate store, whose export must match the first export byte
    // for byte.
    testing::TempStore other;
    const std::string file = other.Root() + "/export.txt";
    std::ofstream(file, std::ios::binary) << exported.out;
    const Result imported = RunTool({"import", file}, other.Folder());
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(RunTool({"export"}, other.Folder()).out, exported.out);
    // Standard input works too, and importing twice changes nothing.
    EXPECT_EQ(RunTool({"import", "-"}, other.Folder(), exported.out).code, 0);
    EXPECT_EQ(RunTool({"export"}, other.Folder()).out, exported.out);
    // A DWORD whose data is not four bytes is printed as hex bytes, "hex:09", and not as a number.
    EXPECT_EQ(RunTool({"get", "HKLM\\Software\\Odd [x] \"y\"", "short dword"}, other.Folder()).out,
              "REG_DWORD hex:09\n");
}

TEST_F(OvraReg, MalformedImportIsRefusedWithTheLineAndWritesNothing) {
    struct Case {
        std::string text;
        std::string line;
    } const cases[] = {
        {"[HKLM\\A]\n\"v\"=REG_DWORD:1\n\"w\"=REG_DWORD:x\n", "line 3"},
        {"\"v\"=REG_DWORD:1\n", "line 1"},
        {"[HKLM\\A]\n\"v\"=REG_SZ:\"open\n", "line 2"},
        {"[HKLM\\A\n", "line 1"},
        {"[HKZZ\\A]\n", "line 1"},
        {"[HKLM\\A]\n\"v\"=type(7):0102\n", "line 2"},
        {"[HKLM\\A]\n\"v\"=REG_BINARY:0g\n", "line 2"},
        {"[HKLM\\A]\n\"v\"REG_DWORD:1\n", "line 2"},
        {"[HKLM\\A]\n\"v\\q\"=REG_DWORD:1\n", "line 2"},
    };
    for (const auto& c : cases) {
        const Result r = Run({"import", "-"}, c.text);
        EXPECT_EQ(r.code, 2) << c.text;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << c.text << r.err;
        EXPECT_EQ(Run({"list", "HKLM\\A"}).code, 1) << "partly imported: " << c.text;
    }
}

// Every file below `folder` with its bytes, to show that nothing changed.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
        std::string bytes(static_cast<std::size_t>(entry.is_regular_file() ? entry.file_size() : 0), '\0');
        std::ifstream(entry.path(), std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        files[entry.path().string()] = bytes;
    }
    return files;
}

// There is no store folder at all here. Reads act as on an empty store: list of a root succeeds
// empty, keys are not found, and export prints only its header. The folder must still not exist
// after each command.
TEST_F(OvraReg, ReadingCommandsCreateNothingOnAMissingStore) {
    struct Step {
        std::vector<std::string> args;
        int code;
        std::string out;
    } const steps[] = {
        {{"list", "HKLM"}, 0, ""},
        {{"list", kHeadset}, 1, ""},
        {{"get", kHeadset, "LED Red"}, 1, ""},
        {{"export"}, 0, "; settings store export (ovra-reg)\n\n"},
        {{"export", kHeadset}, 1, ""},
    };
    for (const auto& step : steps) {
        const Result r = Run(step.args);
        EXPECT_EQ(r.code, step.code) << step.args[0] << "\n" << r.err;
        EXPECT_EQ(r.out, step.out) << step.args[0];
        EXPECT_FALSE(std::filesystem::exists(dir_.Folder())) << step.args[0] << " created the store";
    }
}

// A file of 8192 identical bytes stands where the database belongs. Every reader must exit 3, name
// the file as damaged, print nothing on standard output and leave every file byte for byte as it
// was. Only a writer moves the file aside, and the writer then succeeds.
TEST_F(OvraReg, ADamagedStoreIsReportedByReadersAndRepairedOnlyByWriters) {
    std::filesystem::create_directories(dir_.Folder());
    std::ofstream(dir_.File(), std::ios::binary) << std::string(8192, '\x5a');
    const auto before = FilesBelow(dir_.Folder());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"list", kHeadset},
                                                 {"get", kHeadset, "LED Red"},
                                                 {"export"},
                                                 {"list", "HKCU"}}) {
        const Result r = Run(args);
        EXPECT_EQ(r.code, 3) << args[0];
        EXPECT_NE(r.err.find(dir_.File() + " is damaged"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << args[0];
        EXPECT_EQ(FilesBelow(dir_.Folder()), before) << args[0] << " changed the store";
    }
    // A writer moves the damaged file aside and starts afresh.
    const Result set = Run({"set", kHeadset, "LED Red", "REG_DWORD", "1"});
    EXPECT_EQ(set.code, 0) << set.err;
    EXPECT_NE(set.err.find("moved it to " + dir_.File() + ".corrupt-"), std::string::npos) << set.err;
    EXPECT_EQ(Run({"get", kHeadset, "LED Red"}).out, "REG_DWORD 1\n");
}

// A trigger makes the database abort the insert of a key named Refused. The import changes HKLM\A
// and creates HKLM\B before it reaches that key. The whole import must roll back: the export is
// unchanged, v is still 7, B is absent, and the exit code is 3.
TEST_F(OvraReg, AnImportThatFailsInTheStoreLeavesItExactlyAsItWas) {
    ASSERT_EQ(Run({"set", "HKLM\\A", "v", "REG_DWORD", "7"}).code, 0);
    {
        // The store refuses one key of the file, after the file's first key
        // has been written in the same import.
        sqlite3* db = nullptr;
        // The database is opened directly. The trigger relies on the store keeping keys in a table
        // named keys with a name column.
        ASSERT_EQ(sqlite3_open(dir_.File().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TRIGGER refuse BEFORE INSERT ON keys WHEN NEW.name = 'Refused' "
                               "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // The direct connection is closed before the tool runs.
        sqlite3_close(db);
    }
    const std::string before = Run({"export"}).out;
    const Result r = Run({"import", "-"},
                         "[HKLM\\A]\n\"v\"=REG_DWORD:8\n\n[HKLM\\B]\n\"w\"=REG_DWORD:1\n\n"
                         "[HKCU\\Refused]\n\n[HKCU\\C]\n");
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("HKCU\\Refused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was imported"), std::string::npos) << r.err;
    EXPECT_EQ(Run({"export"}).out, before);
    EXPECT_EQ(Run({"get", "HKLM\\A", "v"}).out, "REG_DWORD 7\n");
    EXPECT_EQ(Run({"list", "HKLM\\B"}).code, 1);
}

// The store folder sits under a regular file, so it can never be created. Readers and writers
// alike must exit 3 and name the settings.db path inside that folder.
TEST(OvraRegStore, AnUnusableStoreIsExitCode3NamingTheFile) {
    testing::TempStore dir;
    std::ofstream(dir.Root() + "/plain") << "x";
    const std::string folder = dir.Root() + "/plain/ovra";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"get", kHeadset, "LED Red"}, {"set", kHeadset, "a", "REG_DWORD", "1"},
          {"export"}, {"list", kHeadset}}) {
        const Result r = RunTool(args, folder);
        EXPECT_EQ(r.code, 3) << args[0];
        EXPECT_NE(r.err.find(folder + "/settings.db"), std::string::npos) << r.err;
    }
}

// The notice that refuses to take a headset's sound card away names a
// command; run as the user would run it, it allows exactly that, and only
// the DWORD 1 allows it.
TEST_F(OvraReg, TheCommandInTheSoundDriverNoticeAllowsDetaching) {
    // Each call opens a fresh registry, so it sees whatever the tool wrote last.
    auto allowed = [&] {
        RecordingDebugLog log;
        SqliteRegistry registry(log, dir_.Location());
        return SoundDriverDetachAllowed(registry);
    };
    EXPECT_FALSE(allowed());  // nothing stored: off
    const char* binDir = std::getenv("OVRA_BIN_DIR");
    // The notice's command runs through the shell, as a user would run it. The tool's folder comes
    // first on PATH and the store folder is set in the environment.
    const std::string shell = "OVRA_CONFIG_DIR='" + dir_.Folder() + "' PATH='" + (binDir ? binDir : ".") +
                              "':\"$PATH\" " + AllowSoundDriverDetachCommand();
    ASSERT_EQ(std::system(shell.c_str()), 0) << shell;
    EXPECT_TRUE(allowed());

    const std::string general = "HKLM\\Software\\Quelt\\OVRA(ZIRUZAVUVU)\\Settings";
    const struct {
        const char* type;
        const char* data;
        bool allows;
    } values[] = {{"REG_DWORD", "0", false}, {"REG_DWORD", "2", false}, {"REG_SZ", "1", false},
                  {"REG_DWORD", "0x1", true}};
    // Each pair overwrites the same value in turn. Only a DWORD equal to 1 allows detaching, here
    // written as 0x1; 0, 2 and the string "1" do not.
    for (const auto& v : values) {
        ASSERT_EQ(Run({"set", general, "Allow Sound Driver Detach", v.type, v.data}).code, 0);
        EXPECT_EQ(allowed(), v.allows) << v.type << " " << v.data;
    }
}

}  // namespace
}  // namespace ovra
