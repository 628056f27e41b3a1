/*
 * Checks that ProgramFolderFiles reads only regular files inside its folder, following symlinks to
 * them, within a byte bound. A missing name, a name leading out of the folder, an empty name, a
 * subdirectory, an oversized file or an unreadable file each give their own result and leave the
 * output string empty.
 */
#include "platform/linux/module/ProgramFolderFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace ovra {
namespace {

TEST(ProgramFolderFilesTest, ReadsOnlyRegularFilesOfItsFolderWithinTheBound) {
    char pattern[] = "/tmp/ovra-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    std::filesystem::create_directories(folder + "/bin/sub");
    std::ofstream(folder + "/bin/texts.lang") << "102 = Apply\n";
    std::ofstream(folder + "/outside.lang") << "not ours\n";
    // The link points to a file inside the folder, and reading through it is accepted.
    std::filesystem::create_symlink(folder + "/bin/texts.lang", folder + "/bin/link.lang");

    ProgramFolderFiles files(folder + "/bin/");
    EXPECT_EQ(files.PathOf("texts.lang"), folder + "/bin/texts.lang");
    std::string contents = "stale";
    EXPECT_EQ(files.Read("texts.lang", 64, &contents), FileReadResult::Ok);
    EXPECT_EQ(contents, "102 = Apply\n");
    // The file is exactly 12 bytes, so a bound equal to its size passes and 11 below gives
    // TooLarge: the bound is inclusive.
    EXPECT_EQ(files.Read("texts.lang", 12, &contents), FileReadResult::Ok);
    EXPECT_EQ(files.Read("link.lang", 64, &contents), FileReadResult::Ok);

    const std::pair<const char*, FileReadResult> refused[] = {
        {"missing.lang", FileReadResult::NotFound},
        {"../outside.lang", FileReadResult::NotFound},
        {"", FileReadResult::NotFound},
        {"sub", FileReadResult::Unreadable},
    };
    for (const auto& [name, result] : refused) {
        contents = "stale";
        EXPECT_EQ(files.Read(name, 64, &contents), result) << name;
        EXPECT_EQ(contents, "") << name;
    }
    EXPECT_EQ(files.Read("texts.lang", 11, &contents), FileReadResult::TooLarge);
    EXPECT_EQ(contents, "");
    if (geteuid() != 0) {  // root reads anything
        // Mode 0 removes every permission bit, so opening fails for a non-root user.
        chmod((folder + "/bin/texts.lang").c_str(), 0);
        EXPECT_EQ(files.Read("texts.lang", 64, &contents), FileReadResult::Unreadable);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ovra
