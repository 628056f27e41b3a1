/*
 * Runs the registry operations that take a key path. Each operation splits the path, takes a
 * connection lease from the shared SqliteStore, and runs one or two transactions in which Walk
 * follows the path from a root key, one folded name at a time, through FindChildKey. Creating keys
 * and batch writes use WalkCreating inside an immediate write transaction to insert the keys that
 * are missing. Opening and creating a key return a SqliteRegistryKey that shares the store and
 * holds the connection's file identity and the key id. SQLite errors go to store_->Fail, and each
 * operation that succeeds calls store_->Succeeded before it returns Ok.
 */
#include "platform/linux/registry/SqliteRegistry.h"

#include "platform/linux/registry/SqliteRegistryKey.h"
#include "platform/linux/registry/SqliteStore.h"

namespace ovra {
namespace {

// If ResolveStoreLocation fails, a default-constructed StoreLocation is used, so a partly filled
// location is thrown away. The requested access is set in either case.
StoreLocation LocationFromEnvironment(StoreAccess access) {
    StoreLocation location;
    if (!ResolveStoreLocation(&location)) location = {};
    location.access = access;
    return location;
}

// LocalMachine maps to the first root id (1); every other root maps to the second (2).
long long RootId(RegistryRoot root) {
    return kRootKeyIds[root == RegistryRoot::LocalMachine ? 0 : 1];
}

// Walks the names from the root. SQLITE_ROW with *id of the last key when all
// exist, SQLITE_DONE with *found = number of leading names that exist, else
// the error.
int Walk(SqliteConnection& connection, RegistryRoot root, const std::vector<std::string_view>& names,
         long long* id, std::size_t* found) {
    *id = RootId(root);
    *found = 0;
    for (const auto name : names) {
        long long child = 0;
        // Lookups compare folded names, so two names that fold alike name the same key.
        const int rc = FindChildKey(connection, *id, FoldRegistryName(name), &child);
        // Example: names A, B, C where only A and B exist. The third lookup returns SQLITE_DONE,
        // which leaves *found at 2 and *id at B's id, and WalkCreating continues from there. An
        // empty list returns SQLITE_ROW with the root's id.
        if (rc != SQLITE_ROW) return rc;
        *id = child;
        ++*found;
    }
    return SQLITE_ROW;
}

// Walks the names from the root inside a write transaction and creates the
// keys that are missing. SQLITE_ROW with *id of the last key, else the error.
int WalkCreating(SqliteConnection& connection, RegistryRoot root,
                 const std::vector<std::string_view>& names, long long* id) {
    std::size_t found = 0;
    int rc = Walk(connection, root, names, id, &found);
    // SQLITE_ROW (every key already exists) and errors are both returned as they are. Only a
    // partial walk goes on to insert keys.
    if (rc != SQLITE_DONE) return rc;
    for (std::size_t i = found; i < names.size(); ++i) {
        // Each insert's parent is *id, the key found or inserted just before it, so the missing
        // keys are created in order down the path.
        StatementUse insert(connection, Sql::InsertKey);
        if (!insert) return Sqlite().errcode(connection.Handle());
        Sqlite().bind_int64(insert.get(), 1, *id);
        Sqlite().bind_text(insert.get(), 2, names[i].data(), static_cast<int>(names[i].size()),
                           SQLITE_TRANSIENT);
        const std::string folded = FoldRegistryName(names[i]);
        Sqlite().bind_text(insert.get(), 3, folded.data(), static_cast<int>(folded.size()),
                           SQLITE_TRANSIENT);
        // After each insert, last_insert_rowid gives the new key's id, which becomes the parent of
        // the next name.
        rc = Sqlite().step(insert.get());
        if (rc != SQLITE_DONE) return rc;
        *id = Sqlite().last_insert_rowid(connection.Handle());
    }
    return SQLITE_ROW;
}

// Steps the statement once and returns the result, so Begin, Commit and Rollback report
// SQLITE_DONE on success. The StatementUse resets the statement when Run returns.
int Run(SqliteConnection& connection, Sql which) {
    StatementUse statement(connection, which);
    if (!statement) return Sqlite().errcode(connection.Handle());
    return Sqlite().step(statement.get());
}

}  // namespace

SqliteRegistry::SqliteRegistry(DebugLog& log, StoreAccess access)
    : SqliteRegistry(log, LocationFromEnvironment(access)) {}

SqliteRegistry::SqliteRegistry(DebugLog& log, StoreLocation location,
                               std::chrono::milliseconds idleLifetime)
    : store_(std::make_shared<SqliteStore>(log, std::move(location), idleLifetime)) {}

SqliteRegistry::~SqliteRegistry() = default;

const std::string& SqliteRegistry::StoreFile() const { return store_->File(); }

RegistryStatus SqliteRegistry::CreateKey(RegistryRoot root, std::string_view path,
                                         std::unique_ptr<RegistryKey>* key) {
    std::vector<std::string_view> names;
    if (!SplitRegistryPath(path, &names)) return RegistryStatus::InvalidName;
    // The path is checked before the access, so a malformed path gives InvalidName even on a
    // read-only store.
    if (store_->ReadOnly()) return RegistryStatus::AccessDenied;
    constexpr std::string_view kAction = "create a key";
    StoreLease lease;
    if (const RegistryStatus status = store_->Acquire(&lease); status != RegistryStatus::Ok)
        return status;
    long long id = 0;
    std::size_t found = 0;
    // Most keys exist already: look first (one snapshot), without taking the
    // write lock.
    int rc = Run(*lease, Sql::Begin);
    if (rc != SQLITE_DONE) return store_->Fail(lease, rc, kAction);
    rc = Walk(*lease, root, names, &id, &found);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return store_->Fail(lease, rc, kAction);
    // The read transaction ends before the write transaction begins, because SQLite does not let
    // one BEGIN nest inside another.
    if (const int end = Run(*lease, Sql::Commit); end != SQLITE_DONE)
        return store_->Fail(lease, end, kAction);
    // The path is walked again from the root, not from `found`, because another connection may
    // have created or deleted keys between the two transactions. The immediate transaction holds
    // the write lock for the whole walk and insert.
    if (rc == SQLITE_DONE) {
        rc = Run(*lease, Sql::BeginImmediate);
        if (rc != SQLITE_DONE) return store_->Fail(lease, rc, kAction);
        rc = WalkCreating(*lease, root, names, &id);
        if (rc != SQLITE_ROW) return store_->Fail(lease, rc, kAction);
        rc = Run(*lease, Sql::Commit);
        if (rc != SQLITE_DONE) return store_->Fail(lease, rc, kAction);
    }
    // The key keeps the connection's file identity, so its later calls can tell when the store
    // file has been replaced.
    store_->Succeeded();
    *key = std::make_unique<SqliteRegistryKey>(store_, lease->Identity(), id,
                                               RegistryAccess::ReadWrite);
    return RegistryStatus::Ok;
}

RegistryStatus SqliteRegistry::WriteKeys(std::span<const RegistryKeyWrite> writes,
                                         std::size_t* failed) {
    // Everything that can be refused without the store is refused before it
    // is touched.
    std::vector<std::vector<std::string_view>> paths;
    // paths[i] holds the split names of writes[i].
    if (const RegistryStatus status = SplitKeyWrites(writes, &paths, failed); status != RegistryStatus::Ok)
        return status;
    if (store_->ReadOnly()) return RegistryStatus::AccessDenied;
    constexpr std::string_view kAction = "write keys";
    StoreLease lease;
    if (const RegistryStatus status = store_->Acquire(&lease); status != RegistryStatus::Ok)
        return status;
    int rc = Run(*lease, Sql::BeginImmediate);
    if (rc != SQLITE_DONE) return store_->Fail(lease, rc, kAction);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        *failed = i;
        long long id = 0;
        rc = WalkCreating(*lease, writes[i].root, paths[i], &id);
        // UpsertValues reports success as SQLITE_DONE. An error from WalkCreating keeps its own
        // code and is caught by the same test.
        if (rc == SQLITE_ROW) rc = UpsertValues(*lease, id, writes[i].values);
        // Fail rolls the whole transaction back: nothing of the batch stays.
        if (rc != SQLITE_DONE) return store_->Fail(lease, rc, kAction);
    }
    // A single commit covers the whole batch, so either every write lands or none does.
    rc = Run(*lease, Sql::Commit);
    if (rc != SQLITE_DONE) return store_->Fail(lease, rc, kAction);
    store_->Succeeded();
    return RegistryStatus::Ok;
}

RegistryStatus SqliteRegistry::OpenKey(RegistryRoot root, std::string_view path,
                                       RegistryAccess access, std::unique_ptr<RegistryKey>* key) {
    std::vector<std::string_view> names;
    if (!SplitRegistryPath(path, &names)) return RegistryStatus::InvalidName;
    StoreLease lease;
    if (const RegistryStatus status = store_->Acquire(&lease); status != RegistryStatus::Ok)
        return status;
    constexpr std::string_view kAction = "open a key";
    // One read transaction for the whole walk: one consistent view of the
    // path, and one snapshot taken instead of one per name.
    int rc = Run(*lease, Sql::Begin);
    if (rc != SQLITE_DONE) return store_->Fail(lease, rc, kAction);
    long long id = 0;
    std::size_t found = 0;
    rc = Walk(*lease, root, names, &id, &found);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return store_->Fail(lease, rc, kAction);
    const int end = Run(*lease, Sql::Commit);
    if (end != SQLITE_DONE) return store_->Fail(lease, end, kAction);
    // A missing path is reported only after the read transaction has ended, and Succeeded is not
    // called.
    if (rc == SQLITE_DONE) return RegistryStatus::NotFound;
    // On a read-only store the key is opened for reading whatever access was asked for, so writes
    // through it are later refused.
    store_->Succeeded();
    *key = std::make_unique<SqliteRegistryKey>(
        store_, lease->Identity(), id, store_->ReadOnly() ? RegistryAccess::Read : access);
    return RegistryStatus::Ok;
}

RegistryStatus SqliteRegistry::DeleteKey(RegistryRoot root, std::string_view path) {
    std::vector<std::string_view> names;
    if (!SplitRegistryPath(path, &names)) return RegistryStatus::InvalidName;
    // An empty path names a root key, which cannot be deleted.
    if (names.empty() || store_->ReadOnly()) return RegistryStatus::AccessDenied;
    constexpr std::string_view kAction = "delete a key";
    StoreLease lease;
    if (const RegistryStatus status = store_->Acquire(&lease); status != RegistryStatus::Ok)
        return status;
    // The write lock is taken before the walk, so the key that is found is the one that is
    // deleted, with no other writer in between.
    int rc = Run(*lease, Sql::BeginImmediate);
    if (rc != SQLITE_DONE) return store_->Fail(lease, rc, kAction);
    long long id = 0;
    std::size_t found = 0;
    rc = Walk(*lease, root, names, &id, &found);
    if (rc == SQLITE_DONE) {
        // Nothing was changed, so the rollback's result is not checked.
        Run(*lease, Sql::Rollback);
        return RegistryStatus::NotFound;
    }
    if (rc != SQLITE_ROW) return store_->Fail(lease, rc, kAction);
    {
        // The schema's foreign keys remove the key's sub-keys and values along with it. The scope
        // resets the statement before the commit runs.
        StatementUse erase(*lease, Sql::DeleteKey);
        if (!erase) return store_->Fail(lease, Sqlite().errcode(lease->Handle()), kAction);
        Sqlite().bind_int64(erase.get(), 1, id);
        rc = Sqlite().step(erase.get());
    }
    if (rc != SQLITE_DONE) return store_->Fail(lease, rc, kAction);
    rc = Run(*lease, Sql::Commit);
    if (rc != SQLITE_DONE) return store_->Fail(lease, rc, kAction);
    store_->Succeeded();
    return RegistryStatus::Ok;
}

}  // namespace ovra
