/*
 * Reads small regular files that sit directly in one folder, by default the running program's
 * folder. The constructor settles the folder once. PathOf joins that folder with a file name. Read
 * opens the joined path, checks that it is a regular file within the byte bound, and reads it, so
 * a caller gets either the whole file or NotFound, Unreadable or TooLarge with empty contents.
 */
#include "platform/linux/module/ProgramFolderFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/module/DlModuleLoader.h"

namespace ovra {

// Trailing slashes are trimmed but a lone "/" is kept, so "/opt/x//" becomes "/opt/x".
ProgramFolderFiles::ProgramFolderFiles(std::string folder) : folder_(std::move(folder)) {
    if (folder_.empty()) folder_ = DlModuleLoader::ProgramFolder();
    while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

std::string ProgramFolderFiles::PathOf(std::string_view fileName) const {
    // The root gets no extra slash: folder "/" and name "a" give "/a", not "//a".
    return (folder_ == "/" ? folder_ : folder_ + "/") + std::string(fileName);
}

FileReadResult ProgramFolderFiles::Read(std::string_view fileName, std::size_t maxBytes, std::string* contents) {
    contents->clear();
    // A name with a folder in it would leave the program's folder.
    if (folder_.empty() || fileName.empty() || fileName.find('/') != std::string_view::npos)
        return FileReadResult::NotFound;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and the S_ISREG test below
    // then turns such a file away.
    const int fd = ::open(PathOf(fileName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileReadResult::NotFound : FileReadResult::Unreadable;
    struct stat info {};
    FileReadResult result = FileReadResult::Ok;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        result = FileReadResult::Unreadable;
    } else if (static_cast<std::size_t>(info.st_size) > maxBytes) {
        result = FileReadResult::TooLarge;
    } else {
        // The size may change while we read: never take more than the bound.
        contents->resize(maxBytes + 1);
        std::size_t got = 0;
        while (got < contents->size()) {
            const ssize_t n = ::read(fd, contents->data() + got, contents->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result = FileReadResult::Unreadable;
                break;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        contents->resize(got);
        // Reading one byte past the bound catches a file that grew after fstat: with maxBytes 100
        // and a file now 150 bytes long, the loop stops at 101 and the result is TooLarge.
        if (result == FileReadResult::Ok && got > maxBytes) result = FileReadResult::TooLarge;
        if (result != FileReadResult::Ok) contents->clear();
    }
    ::close(fd);
    return result;
}

}  // namespace ovra
