/*
 * Keeps the detach note as a text file, rewritten whole on each change. Add, Remove, Load and
 * Clear each take mutex_ before calling LoadLocked or WriteLocked, so their read-modify-write
 * steps do not interleave within one process. With an empty path every call does nothing, and Add
 * returns false with a log line. An empty list removes the file instead of writing an empty one.
 */
#include "proxy/DetachRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ovra::proxy {

DetachRecord::DetachRecord(std::string path, DebugLog& log) : path_(std::move(path)), log_(log) {}

std::string DetachRecord::PathFor(const std::string& socketPath) {
    // For a socket "a.sock" the note is "a.sock.detached"; an empty socket path gives an empty
    // path, which disables the record.
    return socketPath.empty() ? std::string() : socketPath + ".detached";
}

std::vector<DetachedInterface> DetachRecord::LoadLocked() const {
    // A missing file yields no lines, so the result is empty.
    std::vector<DetachedInterface> entries;
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
        // Each line gets its own stream, so std::hex applies only to that line's vendor and
        // product; "1 5 3 0a1b 2c3d" gives bus 1, address 5, interface 3, vendor 0x0a1b, product
        // 0x2c3d.
        std::istringstream fields(line);
        DetachedInterface e;
        unsigned vendor = 0, product = 0;
        if (fields >> e.device.bus >> e.device.address >> e.interfaceNumber >> std::hex >> vendor >> product &&
            vendor <= 0xFFFF && product <= 0xFFFF) {
            e.device.vendor = static_cast<std::uint16_t>(vendor);
            e.device.product = static_cast<std::uint16_t>(product);
            entries.push_back(e);
        }
    }
    return entries;
}

bool DetachRecord::WriteLocked(const std::vector<DetachedInterface>& entries) {
    if (entries.empty()) {
        // ENOENT counts as success: there was no file to remove.
        if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return true;
        log_.Printf("KvsUpx: cannot remove %s: %s\n", path_.c_str(), std::strerror(errno));
        return false;
    }
    std::string text;
    char line[96];
    for (const auto& e : entries) {
        std::snprintf(line, sizeof line, "%d %d %d %04x %04x\n", e.device.bus, e.device.address,
                      e.interfaceNumber, e.device.vendor, e.device.product);
        text += line;
    }
    // A whole new file replaces the old one, so a reader never sees half.
    const std::string temporary = path_ + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    // rename replaces the old file in one step; on any failure the temporary file is removed and
    // the old note stays as it was.
    ok = ok && ::rename(temporary.c_str(), path_.c_str()) == 0;
    if (!ok) {
        log_.Printf("KvsUpx: cannot write %s: %s\n", path_.c_str(), std::strerror(errno));
        ::unlink(temporary.c_str());
    }
    return ok;
}

bool DetachRecord::Add(const DetachedInterface& entry) {
    if (path_.empty()) {
        log_.Printf("KvsUpx: no runtime folder to note a detached sound driver in\n");
        return false;
    }
    std::lock_guard lock(mutex_);
    auto entries = LoadLocked();
    // Adding an entry already noted keeps one copy, yet the file is still rewritten.
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
    return WriteLocked(entries);
}

void DetachRecord::Remove(const DetachedInterface& entry) {
    if (path_.empty()) return;
    std::lock_guard lock(mutex_);
    auto entries = LoadLocked();
    const auto end = std::remove(entries.begin(), entries.end(), entry);
    // Nothing matched, so the file is left untouched.
    if (end == entries.end()) return;
    entries.erase(end, entries.end());
    WriteLocked(entries);
}

std::vector<DetachedInterface> DetachRecord::Load() const {
    if (path_.empty()) return {};
    std::lock_guard lock(mutex_);
    return LoadLocked();
}

void DetachRecord::Clear() {
    if (path_.empty()) return;
    std::lock_guard lock(mutex_);
    WriteLocked({});
}

}  // namespace ovra::proxy
