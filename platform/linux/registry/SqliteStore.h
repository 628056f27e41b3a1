#pragma once
// The settings database file and its connections: a pool of connections that
// threads borrow for one operation each (closed after a while unused, which
// unloads the engine when none is left; see SqliteLibrary), the handling of a damaged file (moved
// aside with a time stamp, never deleted or overwritten, then a fresh store;
// a read-only store only reports it) and of a store that cannot be opened
// (one log line, not one per call).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DebugLog.h"
#include "platform/Registry.h"
#include "platform/linux/registry/SqliteConnection.h"
#include "platform/linux/registry/StoreLocation.h"

namespace ovra {

class SqliteStore;

// A connection borrowed from the store; goes back to the pool when the lease
// ends unless it was marked broken.
class StoreLease {
public:
    StoreLease() = default;
    ~StoreLease();
    StoreLease(const StoreLease&) = delete;
    StoreLease& operator=(const StoreLease&) = delete;

    SqliteConnection& operator*() const { return *connection_; }
    SqliteConnection* operator->() const { return connection_.get(); }

private:
    friend class SqliteStore;
    SqliteStore* store_ = nullptr;
    std::unique_ptr<SqliteConnection> connection_;
};

class SqliteStore {
public:
    // `location.file` empty: no folder could be named (logged on first use).
    // `idleLifetime`: how long an unused connection stays open.
    SqliteStore(DebugLog& log, StoreLocation location, std::chrono::milliseconds idleLifetime);
    ~SqliteStore();  // closes the idle connections
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    const std::string& File() const { return location_.file; }
    bool ReadOnly() const { return location_.access == StoreAccess::ReadOnly; }

    // A connection to the store as the file is now (a connection to a file
    // that was moved aside is never handed out).
    RegistryStatus Acquire(StoreLease* lease);
    // Reports a failed SQLite call made through the lease: rolls back an open
    // transaction, logs, moves a damaged file aside. Returns the status for
    // the caller.
    RegistryStatus Fail(StoreLease& lease, int rc, std::string_view action);
    // Clears the memory of the last reported fault, so that the next fault is
    // logged again.
    void Succeeded() { lastReported_.store(static_cast<int>(StoreFault::None), std::memory_order_relaxed); }

private:
    friend class StoreLease;
    void Return(std::unique_ptr<SqliteConnection> connection);
    RegistryStatus OpenConnection(std::unique_ptr<SqliteConnection>* connection);
    RegistryStatus OpenReadOnly(std::unique_ptr<SqliteConnection>* connection);
    void ReportDamageLeftInPlace(const std::string& detail);
    // Moves the damaged file (still `identity`) aside. False when it could
    // not be moved.
    bool MoveAside(const FileIdentity& identity, const std::string& detail);
    void Report(StoreFault fault, const std::string& line);
    // The closer's thread: closes connections once they have been idle for
    // the lifetime, and ends when none is idle.
    void CloseIdleConnections();

    struct IdleConnection {
        std::unique_ptr<SqliteConnection> connection;
        std::chrono::steady_clock::time_point since;
    };

    DebugLog& log_;
    const StoreLocation location_;
    const std::chrono::milliseconds idleLifetime_;
    std::mutex mutex_;
    std::vector<IdleConnection> idle_;  // the longest idle first
    std::thread closer_;
    bool closerRunning_ = false;
    bool closing_ = false;  // the store is being destroyed
    std::condition_variable closerWake_;
    FileIdentity verified_;  // the file on which the integrity check last passed
    std::atomic<int> lastReported_{static_cast<int>(StoreFault::None)};
};

}  // namespace ovra
