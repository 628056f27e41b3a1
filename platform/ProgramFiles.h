#pragma once
// Port: the data files an installation keeps next to its programs (the
// language files). Only files directly in the program's own folder are
// reachable, by bare file name, never through the current folder or a path.

#include <cstddef>
#include <string>
#include <string_view>

namespace ovra {

enum class FileReadResult {
    Ok,
    NotFound,    // no such file in the program's folder
    TooLarge,    // larger than the caller's bound; nothing returned
    Unreadable,  // there, but not a readable regular file
};

const char* ToString(FileReadResult result);

class ProgramFiles {
public:
    virtual ~ProgramFiles() = default;
    // The whole file into `contents` (cleared first) when it holds at most
    // `maxBytes` bytes.
    virtual FileReadResult Read(std::string_view fileName, std::size_t maxBytes, std::string* contents) = 0;
    // Where the file would be, for messages.
    virtual std::string PathOf(std::string_view fileName) const = 0;
};

}  // namespace ovra
