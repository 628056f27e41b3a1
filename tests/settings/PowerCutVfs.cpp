/*
 * Wraps the process's default SQLite file layer so that writes and truncates to a main database,
 * its write-ahead log or its rollback journal are kept per path in memory until a sync replays
 * them onto the real file. All other calls pass straight through. The C callbacks in
 * PowerCutVfsMethods find the File header placed ahead of the real file object and hand writes,
 * truncates, syncs, reads and sizes to PowerCutVfs. PowerCutVfs keeps one mutex-guarded map of
 * pending changes, shared by every connection in the process. Each write, truncate and sync first
 * passes BeginStep, which numbers it, may run the test hook, and drops it once power is off. Reads
 * and sizes lay the pending changes over what the disk holds.
 */
#include "tests/settings/PowerCutVfs.h"

#include <algorithm>
#include <cstring>

namespace ovra::testing {

namespace {
// Steps taken by a step hook's own reads are not numbered and never hooked.
thread_local bool t_inHook = false;
}  // namespace

// Header that sits ahead of the underlying layer's own file object in the single block SQLite
// allocates; the constructor's szOsFile makes room for both.
struct PowerCutVfs::File {
    sqlite3_file base;  // first: SQLite sees this struct as its file
    PowerCutVfs* owner;
    const char* path;  // SQLite keeps the name valid until xClose
    bool cached;       // the database and its journal go through the cache
    // The underlying file object begins right after this header, at this + 1, inside the same
    // block.
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

// The C entry points SQLite calls; each forwards to the owner or to the file
// layer underneath.
struct PowerCutVfsMethods {
    using File = PowerCutVfs::File;
    // Works because base is the first member, so the sqlite3_file pointer SQLite passes is also
    // the File's address.
    static File* Of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
    static sqlite3_file* Real(sqlite3_file* file) { return Of(file)->Real(); }
    static PowerCutVfs* Owner(sqlite3_vfs* vfs) { return static_cast<PowerCutVfs*>(vfs->pAppData); }

    // Closing leaves the path's pending changes in unsynced_, so a later open of the same path
    // still reads them back, as a page cache would.
    static int Close(sqlite3_file* file) { return Real(file)->pMethods->xClose(Real(file)); }
    static int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
        return Of(file)->owner->Read(Of(file), buffer, amount, offset);
    }
    static int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
        return Of(file)->owner->Write(Of(file), data, amount, offset);
    }
    static int Truncate(sqlite3_file* file, sqlite3_int64 size) { return Of(file)->owner->Truncate(Of(file), size); }
    static int Sync(sqlite3_file* file, int flags) { return Of(file)->owner->Sync(Of(file), flags); }
    static int FileSize(sqlite3_file* file, sqlite3_int64* size) {
        std::int64_t s = 0;
        const int rc = Of(file)->owner->Size(Of(file), &s);
        *size = s;
        return rc;
    }
    // Locking goes to the real file, so locks between connections behave as on disk whatever the
    // power state.
    static int Lock(sqlite3_file* file, int level) { return Real(file)->pMethods->xLock(Real(file), level); }
    static int Unlock(sqlite3_file* file, int level) { return Real(file)->pMethods->xUnlock(Real(file), level); }
    static int CheckReservedLock(sqlite3_file* file, int* out) {
        return Real(file)->pMethods->xCheckReservedLock(Real(file), out);
    }
    static int FileControl(sqlite3_file* file, int op, void* arg) {
        return Real(file)->pMethods->xFileControl(Real(file), op, arg);
    }
    static int SectorSize(sqlite3_file* file) { return Real(file)->pMethods->xSectorSize(Real(file)); }
    static int DeviceCharacteristics(sqlite3_file* file) {
        return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
    }
    // The write-ahead index is shared memory, rebuilt from the journal by the
    // first connection after a restart: it needs no cache.
    static int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
        return Real(file)->pMethods->xShmMap(Real(file), page, size, extend, out);
    }
    static int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
        return Real(file)->pMethods->xShmLock(Real(file), offset, n, flags);
    }
    static void ShmBarrier(sqlite3_file* file) { Real(file)->pMethods->xShmBarrier(Real(file)); }
    static int ShmUnmap(sqlite3_file* file, int deleteFlag) {
        return Real(file)->pMethods->xShmUnmap(Real(file), deleteFlag);
    }

    // A version 2 table: the shared-memory entries are set, and the two trailing fetch entries,
    // which only version 3 uses, stay null.
    static constexpr sqlite3_io_methods kIo = {
        2,        Close,       Read,       Write,     Truncate, Sync,   FileSize,   Lock,
        Unlock,   CheckReservedLock, FileControl, SectorSize, DeviceCharacteristics,
        ShmMap,   ShmLock,     ShmBarrier, ShmUnmap,  nullptr,  nullptr,
    };

    static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        PowerCutVfs* owner = Owner(vfs);
        File* f = Of(file);
        f->owner = owner;
        f->path = name;
        // Only named main databases, write-ahead logs and main journals are cached. Every other
        // file, and any nameless one with no path to key the map by, writes straight to disk.
        f->cached = name && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL));
        // Cleared first so that a failed open leaves it null, and the next step then leaves
        // base.pMethods null as well, telling SQLite not to call xClose.
        f->Real()->pMethods = nullptr;
        const int rc = owner->base_->xOpen(owner->base_, name, f->Real(), flags, outFlags);
        f->base.pMethods = f->Real()->pMethods ? &kIo : nullptr;
        return rc;
    }
    static int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
        PowerCutVfs* owner = Owner(vfs);
        {
            std::lock_guard lock(owner->mutex_);
            // With power off the delete is dropped and reported as done, so both the real file and
            // its pending changes survive.
            if (owner->off_) return SQLITE_OK;
            // Pending changes are discarded before the real delete, so a new file at the same path
            // starts from what the disk holds.
            owner->unsynced_.erase(name);
        }
        return owner->base_->xDelete(owner->base_, name, syncDir);
    }
    static int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
        return Owner(vfs)->base_->xAccess(Owner(vfs)->base_, name, flags, out);
    }
    static int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
        return Owner(vfs)->base_->xFullPathname(Owner(vfs)->base_, name, size, out);
    }
    static int Randomness(sqlite3_vfs* vfs, int size, char* out) {
        return Owner(vfs)->base_->xRandomness(Owner(vfs)->base_, size, out);
    }
    static int Sleep(sqlite3_vfs* vfs, int micros) { return Owner(vfs)->base_->xSleep(Owner(vfs)->base_, micros); }
    static int CurrentTime(sqlite3_vfs* vfs, double* out) {
        return Owner(vfs)->base_->xCurrentTime(Owner(vfs)->base_, out);
    }
    static int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
        return Owner(vfs)->base_->xGetLastError(Owner(vfs)->base_, size, out);
    }
    static int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
        return Owner(vfs)->base_->xCurrentTimeInt64(Owner(vfs)->base_, out);
    }
};

// Takes the current default layer as base_ and registers this one as the new default, so only
// connections opened after construction go through it. Fields past version 2 stay zero from
// vfs_{}.
PowerCutVfs::PowerCutVfs() : base_(sqlite3_vfs_find(nullptr)) {
    using M = PowerCutVfsMethods;
    vfs_.iVersion = 2;
    // SQLite allocates szOsFile bytes per open file, which here is the File header followed by the
    // real layer's object.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    vfs_.mxPathname = base_->mxPathname;
    vfs_.zName = "ovra-power-cut";
    vfs_.pAppData = this;
    vfs_.xOpen = M::Open;
    vfs_.xDelete = M::Delete;
    vfs_.xAccess = M::Access;
    vfs_.xFullPathname = M::FullPathname;
    vfs_.xRandomness = M::Randomness;
    vfs_.xSleep = M::Sleep;
    vfs_.xCurrentTime = M::CurrentTime;
    vfs_.xGetLastError = M::GetLastError;
    vfs_.xCurrentTimeInt64 = M::CurrentTimeInt64;
    sqlite3_vfs_register(&vfs_, 1);
}

// Makes base_ the default again; open files still point at this owner, so every connection must be
// closed before destruction.
PowerCutVfs::~PowerCutVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
}

// Discards every path's unsynced changes at once and sets off_, so BeginStep refuses each later
// step.
void PowerCutVfs::CutPower() {
    std::lock_guard lock(mutex_);
    off_ = true;
    unsynced_.clear();
}

// Also clears any cut planned with CutPowerBeforeStep; steps_ is not reset and keeps counting.
void PowerCutVfs::RestorePower() {
    std::lock_guard lock(mutex_);
    off_ = false;
    cutBefore_ = -1;
}

bool PowerCutVfs::PowerIsOff() const {
    std::lock_guard lock(mutex_);
    return off_;
}

// BeginStep numbers steps from 1 and compares for equality. With steps_ at 4, a value of 6 lets
// step 5 run and cuts before step 6, while a value at or below the current count never fires.
void PowerCutVfs::CutPowerBeforeStep(int step) {
    std::lock_guard lock(mutex_);
    cutBefore_ = step;
}

int PowerCutVfs::Steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
}

void PowerCutVfs::SetStepHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

bool PowerCutVfs::BeginStep() {
    // Returning true lets the hook's own step go ahead even while power is off.
    if (t_inHook) return true;
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        // Once off, steps are neither counted nor hooked.
        if (off_) return false;
        // The step that reaches cutBefore_ is counted but dropped. With cutBefore_ = 3, the third
        // step finds steps_ == 3, turns power off and clears all pending changes before it can
        // land.
        if (++steps_ == cutBefore_) {
            off_ = true;
            unsynced_.clear();
            return false;
        }
        // Copied so the hook runs with the mutex released, since its reads through other
        // connections call Read and Size, which take the mutex.
        hook = hook_;
    }
    if (hook) {
        // t_inHook is per thread, so only steps the hook makes on this thread bypass counting.
        t_inHook = true;
        hook();
        t_inHook = false;
    }
    return true;
}

// Starts from the disk size, then applies the path's pending changes in order: a write can only
// raise the size to its end, while a truncate sets it outright. For example, with a disk size of
// 4096, a write of 1024 at 4096 followed by a truncate to 2048 gives 2048.
int PowerCutVfs::Size(File* file, std::int64_t* size) {
    sqlite3_int64 real = 0;
    const int rc = file->Real()->pMethods->xFileSize(file->Real(), &real);
    if (rc != SQLITE_OK) return rc;
    *size = real;
    // Uncached files report the disk size alone.
    if (!file->cached) return SQLITE_OK;
    std::lock_guard lock(mutex_);
    const auto it = unsynced_.find(file->path);
    if (it == unsynced_.end()) return SQLITE_OK;
    for (const Pending& p : it->second)
        *size = p.truncateTo >= 0 ? p.truncateTo
                                  : std::max<std::int64_t>(*size, p.offset + static_cast<std::int64_t>(p.bytes.size()));
    return SQLITE_OK;
}

int PowerCutVfs::Read(File* file, void* buffer, int amount, std::int64_t offset) {
    sqlite3_file* real = file->Real();
    const int rc = real->pMethods->xRead(real, buffer, amount, offset);
    // A short read is carried on because pending writes may cover the missing tail; any other
    // error returns as it is.
    if (!file->cached || (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)) return rc;
    std::int64_t size = 0;
    // Called before this function takes the mutex, because Size locks it itself and std::mutex
    // cannot be locked twice by one thread.
    if (const int sized = Size(file, &size); sized != SQLITE_OK) return sized;
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::int64_t end = offset + amount;
    std::lock_guard lock(mutex_);
    const auto it = unsynced_.find(file->path);
    if (it != unsynced_.end()) {
        // Applied in the order they were made, so later changes win: a truncate zeros the buffer
        // from its new end, and a later write above that fills it in again.
        for (const Pending& p : it->second) {
            if (p.truncateTo >= 0) {
                if (p.truncateTo < end) {
                    const std::int64_t from = std::max(offset, p.truncateTo);
                    std::memset(out + (from - offset), 0, static_cast<std::size_t>(end - from));
                }
                continue;
            }
            const std::int64_t from = std::max(offset, p.offset);
            const std::int64_t to = std::min(end, p.offset + static_cast<std::int64_t>(p.bytes.size()));
            if (from < to)
                std::memcpy(out + (from - offset), p.bytes.data() + (from - p.offset), static_cast<std::size_t>(to - from));
        }
    }
    // Bytes past the effective size are zeroed and the read is reported as short. For example,
    // with size 1000, a read of 512 at 768 zeros buffer bytes 232 to 511.
    if (end <= size) return SQLITE_OK;
    const std::int64_t from = std::max(offset, size);
    std::memset(out + (from - offset), 0, static_cast<std::size_t>(end - from));
    return SQLITE_IOERR_SHORT_READ;
}

int PowerCutVfs::Write(File* file, const void* data, int amount, std::int64_t offset) {
    if (!BeginStep()) return SQLITE_OK;  // the machine is off: the write goes nowhere
    // Uncached writes go straight to disk but still count as steps.
    if (!file->cached) return file->Real()->pMethods->xWrite(file->Real(), data, amount, offset);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::lock_guard lock(mutex_);
    // The data is copied into the entry. Every write is kept in order, even over the same range,
    // and Read replays them in that order.
    unsynced_[file->path].push_back({offset, std::vector<std::uint8_t>(bytes, bytes + amount), -1});
    return SQLITE_OK;
}

int PowerCutVfs::Truncate(File* file, std::int64_t size) {
    if (!BeginStep()) return SQLITE_OK;
    if (!file->cached) return file->Real()->pMethods->xTruncate(file->Real(), size);
    std::lock_guard lock(mutex_);
    // offset and bytes are unused here; a truncateTo of 0 or more marks the entry as a truncate.
    unsynced_[file->path].push_back({0, {}, size});
    return SQLITE_OK;
}

int PowerCutVfs::Sync(File* file, int flags) {
    // A sync is one step however many changes it replays, so a cut can land before a whole sync
    // but never partway through it.
    if (!BeginStep()) return SQLITE_OK;
    sqlite3_file* real = file->Real();
    if (file->cached) {
        // Under the lock: a reader never finds the data neither cached nor
        // on the disk.
        std::lock_guard lock(mutex_);
        const auto it = unsynced_.find(file->path);
        if (it != unsynced_.end()) {
            for (const Pending& p : it->second) {
                const int rc =
                    p.truncateTo >= 0
                        ? real->pMethods->xTruncate(real, p.truncateTo)
                        : real->pMethods->xWrite(real, p.bytes.data(), static_cast<int>(p.bytes.size()), p.offset);
                // On a failed replay the list stays whole, including entries already applied, and
                // the error goes back to SQLite.
                if (rc != SQLITE_OK) return rc;
            }
            unsynced_.erase(it);
        }
    }
    // The real sync runs after the replay, so the replayed data is covered by it; uncached files
    // skip straight here.
    return real->pMethods->xSync(real, flags);
}

}  // namespace ovra::testing
