/*
 * Hands out pooled SQLite connections to the settings file and recovers when the file is damaged.
 * Acquire reuses the most recently returned idle connection whose file identity still matches the
 * file on disk; otherwise OpenConnection opens a new one, running the integrity check only when
 * the file differs from the last one verified. A StoreLease gives its connection back through
 * Return, which starts a closer thread that closes connections left idle for idleLifetime_. Damage
 * found by Fail or OpenConnection goes to MoveAside, which renames the file and its journals under
 * an exclusive folder lock, while opening holds a shared one.
 */
#include "platform/linux/registry/SqliteStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace ovra {
namespace {

// Serialises moving a damaged file aside against opening it, between threads
// and processes: an advisory lock on the store's folder, held only around
// opening a connection (shared) and moving the file (exclusive).
class FolderLock {
public:
    // When the folder cannot be opened, fd_ stays -1 and the caller goes on without the lock;
    // flock is retried only when a signal interrupted it.
    FolderLock(const std::string& folder, int operation) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return;
        while (::flock(fd_, operation) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

// A default-constructed lease, or one whose Acquire failed, holds no connection and returns
// nothing; otherwise ownership of the connection moves back to the store.
StoreLease::~StoreLease() {
    if (store_ && connection_) store_->Return(std::move(connection_));
}

SqliteStore::SqliteStore(DebugLog& log, StoreLocation location,
                         std::chrono::milliseconds idleLifetime)
    : log_(log), location_(std::move(location)), idleLifetime_(idleLifetime) {}

// Setting closing_ under the mutex before the notify makes a closer blocked in wait_until wake and
// leave its loop; the idle connections close when idle_ is destroyed after the body has joined the
// thread.
SqliteStore::~SqliteStore() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    closerWake_.notify_all();
    if (closer_.joinable()) closer_.join();
}

RegistryStatus SqliteStore::Acquire(StoreLease* lease) {
    // An empty file name means no folder could be named; each call reports it, but Report writes
    // the line only once until Succeeded resets it.
    if (location_.file.empty()) {
        Report(StoreFault::Unavailable,
               "settings store: no folder for the store (set OVRA_CONFIG_DIR, XDG_CONFIG_HOME or "
               "HOME); lighting choices are read as defaults and not saved\n");
        return RegistryStatus::Unavailable;
    }
    FileIdentity current;
    // The identity is read before taking the mutex; when the file is absent, present is false and
    // every idle connection is treated as stale.
    const bool present = IdentityOf(location_.file, &current);
    std::vector<std::unique_ptr<SqliteConnection>> stale;
    {
        std::lock_guard lock(mutex_);
        // Entries are taken from the back, the most recently returned first, so the oldest stay at
        // the front where the closer expires them; each entry passed over belongs to a file other
        // than the current one.
        while (!idle_.empty()) {
            std::unique_ptr<SqliteConnection> connection = std::move(idle_.back().connection);
            idle_.pop_back();
            if (present && connection->Identity() == current) {
                lease->store_ = this;
                lease->connection_ = std::move(connection);
                break;
            }
            stale.push_back(std::move(connection));  // closed outside the lock
        }
    }
    // Destroying the stale connections here closes them with the mutex released, so other threads
    // are not held up by the closes.
    stale.clear();
    if (lease->connection_) return RegistryStatus::Ok;
    std::unique_ptr<SqliteConnection> connection;
    // No idle connection matched, so a new one is opened; on failure the lease stays empty.
    const RegistryStatus status = OpenConnection(&connection);
    if (status != RegistryStatus::Ok) return status;
    lease->store_ = this;
    lease->connection_ = std::move(connection);
    return RegistryStatus::Ok;
}

void SqliteStore::Return(std::unique_ptr<SqliteConnection> connection) {
    // A broken connection is not pooled: the unique_ptr goes out of scope here and closes it.
    if (connection->broken) return;
    // A lease never ends inside a transaction; should one slip through, it
    // must not leak into the next borrower's work.
    if (!Sqlite().get_autocommit(connection->Handle()) &&
        Sqlite().exec(connection->Handle(), "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK)
        return;
    std::lock_guard lock(mutex_);
    // Pushing with the current time keeps idle_ ordered oldest first, which the closer relies on
    // when it looks only at the front.
    idle_.push_back({std::move(connection), std::chrono::steady_clock::now()});
    // At most one closer runs at a time, and none is started while the store is being destroyed.
    if (closerRunning_ || closing_) return;
    // A closer that ended has unlocked the mutex as its last step: joining
    // it here is immediate.
    if (closer_.joinable()) closer_.join();
    try {
        closer_ = std::thread(&SqliteStore::CloseIdleConnections, this);
        closerRunning_ = true;
    } catch (const std::system_error&) {
        // No thread to spare: the connections simply stay open.
    }
}

void SqliteStore::CloseIdleConnections() {
    std::unique_lock lock(mutex_);
    while (!closing_ && !idle_.empty()) {
        // Example: with a lifetime of 30000 ms and the front returned at t=10 s, due is t=40 s;
        // the thread sleeps until then or until notified, then re-checks, since the wake may be
        // spurious or Acquire may have taken the front meanwhile.
        const auto due = idle_.front().since + idleLifetime_;
        if (std::chrono::steady_clock::now() < due) {
            closerWake_.wait_until(lock, due);
            continue;
        }
        std::vector<IdleConnection> expired;
        // Every entry already past its lifetime is collected in one pass; because idle_ is in time
        // order, the first entry still young ends the scan.
        while (!idle_.empty() && idle_.front().since + idleLifetime_ <= std::chrono::steady_clock::now()) {
            expired.push_back(std::move(idle_.front()));
            idle_.erase(idle_.begin());
        }
        // The mutex is released while closing so Acquire and Return are not blocked; idle_ may
        // change meanwhile, and the loop re-reads it after relocking.
        lock.unlock();
        expired.clear();  // closed outside the lock
        lock.lock();
    }
    // Once the loop ends on an empty idle_, the next Return starts a new closer.
    closerRunning_ = false;
}

RegistryStatus SqliteStore::OpenConnection(std::unique_ptr<SqliteConnection>* connection) {
    // A read-only store never creates or repairs anything, so it takes its own path.
    if (ReadOnly()) return OpenReadOnly(connection);
    const std::string& file = location_.file;
    std::string reason;
    if (!EnsureStoreFolder(location_.folder, &reason) || !EnsureStoreFile(file, &reason)) {
        Report(StoreFault::Unavailable, "settings store: cannot use " + file + " (" + reason +
                                            "); lighting choices are read as defaults and not "
                                            "saved\n");
        return RegistryStatus::Unavailable;
    }
    // Two attempts: the second one on the fresh file after a damaged one was
    // moved aside.
    for (int attempt = 0; attempt < 2; ++attempt) {
        StoreFault fault;
        std::string detail;
        FileIdentity opened;
        {
            // The shared folder lock keeps MoveAside in another thread or program from renaming
            // the file between the identity check, the open and the identity read below.
            FolderLock shared(location_.folder, LOCK_SH);
            FileIdentity current;
            bool verify;
            {
                std::lock_guard lock(mutex_);
                // The integrity check is skipped only when the file on disk is the very one last
                // verified; a missing file or any other identity forces it.
                verify = !(IdentityOf(file, &current) && current == verified_);
            }
            fault = SqliteConnection::Open(file, verify, false, connection, &detail);
            if (fault == StoreFault::None) {
                if (verify) {
                    std::lock_guard lock(mutex_);
                    verified_ = (*connection)->Identity();
                }
                return RegistryStatus::Ok;
            }
            // The identity is read while still under the shared lock, so MoveAside can tell
            // whether the file is still the one that failed; when it cannot be read, an empty
            // identity is passed.
            if (!IdentityOf(file, &opened)) opened = {};
        }
        // Only damage leads to a retry; any other fault ends the attempt here.
        if (fault != StoreFault::Corrupt) {
            Report(fault, "settings store: cannot open " + file + " (" + detail +
                              "); lighting choices are read as defaults and not saved\n");
            return fault == StoreFault::Unavailable ? RegistryStatus::Unavailable
                                                    : RegistryStatus::Failed;
        }
        // Example: attempt 0 finds the file corrupt, moves it aside and creates an empty file;
        // attempt 1 opens that. If attempt 1 reports damage too, the loop ends and the report
        // below follows.
        if (!MoveAside(opened, detail)) return RegistryStatus::Unavailable;
        if (!EnsureStoreFile(file, &reason)) {
            Report(StoreFault::Unavailable, "settings store: cannot create " + file + " (" +
                                                reason + "); lighting choices are read as "
                                                         "defaults and not saved\n");
            return RegistryStatus::Unavailable;
        }
    }
    Report(StoreFault::Failed, "settings store: " + file +
                                   " is damaged again after it was replaced; lighting choices "
                                   "are read as defaults and not saved\n");
    return RegistryStatus::Failed;
}

RegistryStatus SqliteStore::OpenReadOnly(std::unique_ptr<SqliteConnection>* connection) {
    const std::string& file = location_.file;
    std::string detail;
    StoreFault fault;
    FileIdentity current;
    struct stat info{};
    // Only a missing path counts as an empty store; stat failing for any other reason falls
    // through to IdentityOf.
    if (::stat(file.c_str(), &info) != 0 && errno == ENOENT) {
        // Nothing stored yet: an empty store, and no folder or file made.
        fault = SqliteConnection::OpenEmpty(connection, &detail);
    } else if (!IdentityOf(file, &current)) {
        detail = std::strerror(errno);  // a folder in the path that is not one, no access
        fault = StoreFault::Unavailable;
    } else {
        bool verify;
        {
            std::lock_guard lock(mutex_);
            verify = !(current == verified_);
        }
        fault = SqliteConnection::Open(file, verify, true, connection, &detail);
        if (fault == StoreFault::None && verify) {
            std::lock_guard lock(mutex_);
            verified_ = (*connection)->Identity();
        }
    }
    switch (fault) {
        case StoreFault::None:
            return RegistryStatus::Ok;
        case StoreFault::Corrupt:
            // A reader never moves the file; it reports the damage and leaves the repair to a
            // writer.
            ReportDamageLeftInPlace(detail);
            return RegistryStatus::Failed;
        case StoreFault::Unavailable:
        case StoreFault::Failed:
            break;
    }
    Report(fault, "settings store: cannot read " + file + " (" + detail + ")\n");
    return fault == StoreFault::Unavailable ? RegistryStatus::Unavailable : RegistryStatus::Failed;
}

void SqliteStore::ReportDamageLeftInPlace(const std::string& detail) {
    Report(StoreFault::Corrupt, "settings store: " + location_.file + " is damaged (" + detail +
                                    "); left as it is: the next program that saves a lighting "
                                    "choice moves it aside and starts a fresh store\n");
}

bool SqliteStore::MoveAside(const FileIdentity& identity, const std::string& detail) {
    const std::string& file = location_.file;
    // Exclusive: waits until no thread or program holds the shared lock around an open, so the
    // file is not renamed in the middle of one.
    FolderLock exclusive(location_.folder, LOCK_EX);
    FileIdentity current;
    if (!IdentityOf(file, &current) || !(current == identity)) {
        return true;  // another thread or the other program moved it already
    }
    // AsideName picks a name that does not exist yet, so an earlier damaged copy is never
    // overwritten.
    const std::string aside = AsideName(file);
    if (::rename(file.c_str(), aside.c_str()) != 0) {
        const int error = errno;
        Report(StoreFault::Unavailable,
               "settings store: " + file + " is damaged (" + detail +
                   ") and cannot be moved aside (" + std::strerror(error) +
                   "); lighting choices are read as defaults and not saved\n");
        return false;
    }
    // The journal files belong to the damaged file and go with it; a fresh
    // store must never replay them.
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string journal = file + suffix;
        if (Exists(journal)) ::rename(journal.c_str(), (aside + suffix).c_str());
    }
    log_.Write("settings store: " + file + " is damaged (" + detail + "); moved it to " + aside +
               " and started a fresh store with default lighting choices\n");
    return true;
}

RegistryStatus SqliteStore::Fail(StoreLease& lease, int rc, std::string_view action) {
    SqliteConnection& connection = *lease;
    // The error text is read before the ROLLBACK below, which would otherwise replace the
    // connection's last error message.
    const std::string detail = connection.LastError();
    if (!Sqlite().get_autocommit(connection.Handle()))
        Sqlite().exec(connection.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    StoreFault fault = ClassifySqliteResult(rc);
    if (fault == StoreFault::None) fault = StoreFault::Failed;  // no code recorded: still a failure
    switch (fault) {
        case StoreFault::Corrupt:
            // Marking it broken makes Return drop the connection instead of pooling a handle to
            // the damaged file.
            connection.broken = true;
            if (ReadOnly())
                ReportDamageLeftInPlace(detail);
            else
                MoveAside(connection.Identity(), detail);
            return RegistryStatus::Failed;
        case StoreFault::Unavailable:
            Report(fault, "settings store: cannot " + std::string(action) + " in " +
                              location_.file + " (" + detail + ")\n");
            // Here the connection is not marked broken, so Return pools it for reuse.
            return RegistryStatus::Unavailable;
        case StoreFault::None:
        case StoreFault::Failed:
            connection.broken = true;  // start over with a fresh connection
            Report(fault, "settings store: cannot " + std::string(action) + " in " +
                              location_.file + " (" + detail + ")\n");
            return RegistryStatus::Failed;
    }
    return RegistryStatus::Failed;
}

void SqliteStore::Report(StoreFault fault, const std::string& line) {
    const int code = static_cast<int>(fault);
    // exchange stores the new kind and returns the previous one: a second Unavailable in a row
    // writes nothing, while a switch to Failed, or any fault after Succeeded, is logged. Only the
    // kind is compared, so a different message with the same kind is not written.
    if (lastReported_.exchange(code, std::memory_order_relaxed) != code) log_.Write(line);
}

}  // namespace ovra
