/*
 * Read checks in a fixed order: a name marked unreadable fails even if it was never Put, then a
 * missing name, then the size. A test can therefore provoke each result on its own. PathOf only
 * joins a fixed folder with the name and never looks at the stored files.
 */
#pragma once
// Test double: the program folder's data files as a map of name -> bytes; a
// file can be made unreadable.

#include <map>
#include <set>
#include <string>

#include "platform/ProgramFiles.h"

namespace ovra {

class InMemoryProgramFiles final : public ProgramFiles {
public:
    void Put(std::string name, std::string bytes) { files_[std::move(name)] = std::move(bytes); }
    void MakeUnreadable(std::string name) { unreadable_.insert(std::move(name)); }

    FileReadResult Read(std::string_view fileName, std::size_t maxBytes, std::string* contents) override {
        contents->clear();
        const std::string name(fileName);
        if (unreadable_.count(name)) return FileReadResult::Unreadable;
        const auto found = files_.find(name);
        if (found == files_.end()) return FileReadResult::NotFound;
        // A file exactly maxBytes long is still read; only a larger one is refused, and contents
        // stays cleared.
        if (found->second.size() > maxBytes) return FileReadResult::TooLarge;
        *contents = found->second;
        return FileReadResult::Ok;
    }
    std::string PathOf(std::string_view fileName) const override { return "/opt/ovra/" + std::string(fileName); }

private:
    std::map<std::string, std::string> files_;
    std::set<std::string> unreadable_;
};

}  // namespace ovra
