#pragma once
// ProgramFiles on the folder of the running program (or a given folder for
// tests): regular files only, read with a size bound.

#include <string>

#include "platform/ProgramFiles.h"

namespace ovra {

class ProgramFolderFiles final : public ProgramFiles {
public:
    // `folder` empty: the running program's folder.
    explicit ProgramFolderFiles(std::string folder = {});

    FileReadResult Read(std::string_view fileName, std::size_t maxBytes, std::string* contents) override;
    std::string PathOf(std::string_view fileName) const override;

private:
    std::string folder_;
};

}  // namespace ovra
