#pragma once
// The note of every interface this proxy has taken the sound driver off, in a
// file of the user's runtime folder next to the proxy's socket. An entry is
// written before the driver is detached and removed once it is attached
// again, so a proxy that dies in between (killed, crashed) leaves the entry
// behind and the next proxy of the same channel attaches the driver again
// (LibusbBackend::ReattachLeftovers): the headset's sound card does not stay
// gone until a replug.
//
// One line per entry: "bus address interface vendor product" (decimal, the
// ids in hexadecimal). Any thread.

#include <mutex>
#include <string>
#include <vector>

#include "platform/DebugLog.h"
#include "proxy/SoundDriverPolicy.h"

namespace ovra::proxy {

struct DetachedInterface {
    UsbDeviceId device;
    int interfaceNumber = 0;

    friend bool operator==(const DetachedInterface&, const DetachedInterface&) = default;
};

class DetachRecord {
public:
    // `path` empty: nothing can be noted, so nothing may be detached.
    DetachRecord(std::string path, DebugLog& log);

    // The file's name for the proxy socket at `socketPath`.
    static std::string PathFor(const std::string& socketPath);

    // Notes the entry; false (with a log line) when the note cannot be kept.
    bool Add(const DetachedInterface& entry);
    void Remove(const DetachedInterface& entry);
    // What the file holds now (malformed lines are skipped).
    std::vector<DetachedInterface> Load() const;
    // Forgets every entry (the file goes).
    void Clear();

private:
    bool WriteLocked(const std::vector<DetachedInterface>& entries);
    std::vector<DetachedInterface> LoadLocked() const;

    std::string path_;
    DebugLog& log_;
    mutable std::mutex mutex_;
};

}  // namespace ovra::proxy
