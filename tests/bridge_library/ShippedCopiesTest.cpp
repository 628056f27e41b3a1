// The bridge library ships as two distinct files: a process that loads both
// gets two copies with their own state only when they are two files (the
// loader maps a file once, whatever name it is asked for).

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace ovra::brx {
namespace {

std::string BinDir() {
    const char* dir = std::getenv("OVRA_BIN_DIR");
    return dir ? dir : ".";
}

TEST(ShippedCopiesTest, TheTwoShippedCopiesAreTwoFilesThatLoadAsTwoModules) {
    const std::string plain = BinDir() + "/B2Xlib.so", ene = BinDir() + "/B2Xlib_ene.so";
    struct stat plainFile {}, eneFile {};
    ASSERT_EQ(::lstat(plain.c_str(), &plainFile), 0);
    ASSERT_EQ(::lstat(ene.c_str(), &eneFile), 0);
    for (const struct stat* file : {&plainFile, &eneFile}) {
        EXPECT_TRUE(S_ISREG(file->st_mode));  // no symbolic link to one file
        EXPECT_EQ(file->st_nlink, 1u);        // nor two names of one file
    }
    EXPECT_NE(plainFile.st_ino, eneFile.st_ino);

    void* plainModule = ::dlopen(plain.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* eneModule = ::dlopen(ene.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plainModule, nullptr) << ::dlerror();
    ASSERT_NE(eneModule, nullptr) << ::dlerror();
    EXPECT_NE(plainModule, eneModule);
    EXPECT_NE(::dlsym(plainModule, "UVC_OpenPID"), ::dlsym(eneModule, "UVC_OpenPID"));
    ::dlclose(eneModule);
    ::dlclose(plainModule);
}

}  // namespace
}  // namespace ovra::brx
