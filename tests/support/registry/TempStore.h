/*
 * Makes a fresh, uniquely named folder under $TMPDIR (or /tmp when it is unset or empty) for each
 * test, and removes it with its contents on destruction. The settings live in its "ovra"
 * subfolder, whose paths Location() hands to the code under test.
 */
#pragma once
// A private store folder per test, removed afterwards.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/linux/registry/StoreLocation.h"

namespace ovra::testing {

class TempStore {
public:
    TempStore() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ovra-settings-XXXXXX";
        // mkdtemp fills in the XXXXXX in place; on failure root_ stays empty and the destructor
        // removes nothing.
        if (::mkdtemp(pattern.data())) root_ = pattern;
    }
    ~TempStore() {
        std::error_code ignored;
        if (!root_.empty()) {
            // Folders made read-only by a test must become removable again.
            std::filesystem::permissions(Folder(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
            // Errors land in ignored instead of being thrown, since a destructor must not throw.
            std::filesystem::remove_all(root_, ignored);
        }
    }
    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;

    const std::string& Root() const { return root_; }
    std::string Folder() const { return root_ + "/ovra"; }
    std::string File() const { return Folder() + "/settings.db"; }
    StoreLocation Location() const { return {Folder(), File()}; }

private:
    std::string root_;
};

}  // namespace ovra::testing
