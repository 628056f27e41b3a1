#pragma once
// The registry port on one SQLite database per user (see SqliteStore for the
// file and its faults). Every operation is one short transaction, so a process
// killed at any point leaves each value either as it was or as it was set.

#include <chrono>
#include <memory>

#include "platform/DebugLog.h"
#include "platform/Registry.h"
#include "platform/linux/registry/StoreLocation.h"

namespace ovra {

class SqliteStore;

// How long a connection to the store stays open unused: long enough that the
// reads and writes of one apply or one settings reload share a connection,
// short enough that a program that only reads its settings now and then does
// not keep the database engine loaded in between.
inline constexpr std::chrono::milliseconds kIdleConnectionLifetime{2000};

class SqliteRegistry final : public Registry {
public:
    // The store named by the environment (OVRA_CONFIG_DIR, XDG_CONFIG_HOME).
    explicit SqliteRegistry(DebugLog& log, StoreAccess access = StoreAccess::ReadWrite);
    // `idleLifetime`: how long an unused connection stays open.
    SqliteRegistry(DebugLog& log, StoreLocation location,
                   std::chrono::milliseconds idleLifetime = kIdleConnectionLifetime);
    ~SqliteRegistry() override;

    // The database file, for messages ("" when no folder could be named).
    const std::string& StoreFile() const;

    RegistryStatus CreateKey(RegistryRoot root, std::string_view path,
                             std::unique_ptr<RegistryKey>* key) override;
    RegistryStatus OpenKey(RegistryRoot root, std::string_view path, RegistryAccess access,
                           std::unique_ptr<RegistryKey>* key) override;
    RegistryStatus DeleteKey(RegistryRoot root, std::string_view path) override;
    RegistryStatus WriteKeys(std::span<const RegistryKeyWrite> writes, std::size_t* failed) override;

private:
    std::shared_ptr<SqliteStore> store_;
};

}  // namespace ovra
