/*
 * Does the per-key work of the registry on SQLite, plus two helpers, FindChildKey and
 * UpsertValues, that the path operations share. Each key method opens with Begin, which checks
 * access, checks that the lease's connection is on the file the key was opened on, starts a read
 * or immediate write transaction, and checks that the key's row still exists. The method then runs
 * its statements and must end the open transaction either with Commit or by handing the error to
 * store_->Fail. Statements are used through scoped StatementUse objects, so each one is reset
 * before its next use or the commit.
 */
#include "platform/linux/registry/SqliteRegistryKey.h"

#include "platform/linux/registry/SqliteStore.h"

namespace ovra {
namespace {

// SQLITE_TRANSIENT makes SQLite copy the text when it is bound. Callers need this, because the
// result of FoldRegistryName is a temporary that is gone before the statement is stepped.
void BindText(sqlite3_stmt* statement, int index, std::string_view text) {
    Sqlite().bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                       SQLITE_TRANSIENT);
}

// A NULL column gives an empty string. The length comes from column_bytes, read after column_text,
// so text with embedded zero bytes is kept whole.
std::string ColumnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(Sqlite().column_text(statement, column));
    return text ? std::string(text, static_cast<std::size_t>(Sqlite().column_bytes(statement, column)))
                : std::string();
}

// A NULL column and a zero-length blob (for which column_blob returns null) both give an empty
// vector.
std::vector<std::uint8_t> ColumnBytes(sqlite3_stmt* statement, int column) {
    const auto* bytes = static_cast<const std::uint8_t*>(Sqlite().column_blob(statement, column));
    const int size = Sqlite().column_bytes(statement, column);
    return bytes ? std::vector<std::uint8_t>(bytes, bytes + size) : std::vector<std::uint8_t>();
}

// Turns SQLITE_OK into SQLITE_ERROR, so a statement that could not be prepared is never reported
// with a success code.
int PreparedError(SqliteConnection& connection) {
    const int rc = Sqlite().errcode(connection.Handle());
    return rc == SQLITE_OK ? SQLITE_ERROR : rc;
}

}  // namespace

// Returns SQLITE_ROW with *id set when the child exists, SQLITE_DONE with *id untouched when it
// does not, and otherwise the error.
int FindChildKey(SqliteConnection& connection, long long parent, const std::string& folded,
                 long long* id) {
    StatementUse find(connection, Sql::FindKey);
    if (!find) return PreparedError(connection);
    Sqlite().bind_int64(find.get(), 1, parent);
    BindText(find.get(), 2, folded);
    const int rc = Sqlite().step(find.get());
    if (rc == SQLITE_ROW) *id = Sqlite().column_int64(find.get(), 0);
    return rc;
}

RegistryStatus SqliteRegistryKey::Begin(StoreLease* lease, bool write, std::string_view action) {
    // Access is checked before a lease is taken, so a write through a read-only key never touches
    // the store.
    if (write && access_ != RegistryAccess::ReadWrite) return RegistryStatus::AccessDenied;
    if (const RegistryStatus status = store_->Acquire(lease); status != RegistryStatus::Ok)
        return status;
    // The store was moved aside and replaced since the key was opened: the
    // key is gone with it.
    if (!((*lease)->Identity() == file_)) return RegistryStatus::NotFound;
    int rc;
    {
        // A write takes the write lock at its BEGIN, so the existence check and the change that
        // follows cannot be split by another writer.
        StatementUse begin(**lease, write ? Sql::BeginImmediate : Sql::Begin);
        rc = begin ? Sqlite().step(begin.get()) : PreparedError(**lease);
    }
    if (rc != SQLITE_DONE) return store_->Fail(*lease, rc, action);
    {
        // The key may have been deleted through another key or by another process since it was
        // opened. The check runs inside the new transaction, so its answer holds until that
        // transaction ends.
        StatementUse exists(**lease, Sql::KeyExists);
        if (!exists) return store_->Fail(*lease, PreparedError(**lease), action);
        Sqlite().bind_int64(exists.get(), 1, id_);
        rc = Sqlite().step(exists.get());
    }
    // On Ok the transaction is left open for the caller to end.
    if (rc == SQLITE_ROW) return RegistryStatus::Ok;
    if (rc == SQLITE_DONE) {
        // A vanished key is not a store fault: the transaction is rolled back here and NotFound is
        // returned, without calling Fail.
        StatementUse rollback(**lease, Sql::Rollback);
        if (rollback) Sqlite().step(rollback.get());
        return RegistryStatus::NotFound;
    }
    return store_->Fail(*lease, rc, action);
}

RegistryStatus SqliteRegistryKey::Commit(StoreLease& lease, std::string_view action) {
    int rc;
    {
        StatementUse commit(*lease, Sql::Commit);
        rc = commit ? Sqlite().step(commit.get()) : PreparedError(*lease);
    }
    if (rc != SQLITE_DONE) return store_->Fail(lease, rc, action);
    store_->Succeeded();
    return RegistryStatus::Ok;
}

RegistryStatus SqliteRegistryKey::SetValues(std::span<const NamedRegistryValue> values) {
    // Every name and size is checked before the store is touched, so a single bad entry means
    // nothing of the batch is written.
    for (const auto& v : values) {
        if (!IsValidRegistryValueName(v.name)) return RegistryStatus::InvalidName;
        if (v.value.data.size() > kMaxRegistryValueSize) return RegistryStatus::TooLarge;
    }
    constexpr std::string_view kAction = "save a value";
    StoreLease lease;
    if (const RegistryStatus status = Begin(&lease, true, kAction); status != RegistryStatus::Ok)
        return status;
    if (const int rc = UpsertValues(*lease, id_, values); rc != SQLITE_DONE)
        return store_->Fail(lease, rc, kAction);
    return Commit(lease, kAction);
}

int UpsertValues(SqliteConnection& connection, long long key,
                 std::span<const NamedRegistryValue> values) {
    // Returns SQLITE_DONE when every value is written, including for an empty span; otherwise it
    // returns the code of the first failing step.
    for (const auto& v : values) {
        // A new StatementUse for each value resets the statement before it is bound again.
        StatementUse upsert(connection, Sql::UpsertValue);
        if (!upsert) return PreparedError(connection);
        Sqlite().bind_int64(upsert.get(), 1, key);
        BindText(upsert.get(), 2, FoldRegistryName(v.name));
        BindText(upsert.get(), 3, v.name);
        // The type is cast through uint32, so it is stored as a non-negative number; the readers
        // cast it back the same way.
        Sqlite().bind_int64(upsert.get(), 4, static_cast<std::uint32_t>(v.value.type));
        // A zero-length blob must stay a blob, not NULL.
        static const std::uint8_t kEmpty = 0;
        const void* data = v.value.data.empty() ? &kEmpty : v.value.data.data();
        // SQLITE_STATIC is enough here: the caller's data and kEmpty outlive the step, and the
        // statement is reset at the end of this iteration.
        Sqlite().bind_blob(upsert.get(), 5, data, static_cast<int>(v.value.data.size()),
                           SQLITE_STATIC);
        const int rc = Sqlite().step(upsert.get());
        if (rc != SQLITE_DONE) return rc;
    }
    return SQLITE_DONE;
}

RegistryStatus SqliteRegistryKey::QueryValues(std::span<const std::string_view> names,
                                              std::size_t maxSize,
                                              std::vector<RegistryRead>* reads) {
    // Each entry starts as a default RegistryRead, and a name with no stored value keeps it.
    reads->assign(names.size(), RegistryRead{});
    constexpr std::string_view kAction = "read a value";
    StoreLease lease;
    if (const RegistryStatus status = Begin(&lease, false, kAction); status != RegistryStatus::Ok)
        return status;
    // maxSize is capped before the cast, because a value such as SIZE_MAX would become negative as
    // a signed 64-bit number. With maxSize 100 the limit is 100; a larger maxSize is cut to twice
    // kMaxRegistryValueSize.
    const auto limit = static_cast<sqlite3_int64>(std::min<std::size_t>(maxSize, kMaxRegistryValueSize * 2));
    for (std::size_t i = 0; i < names.size(); ++i) {
        int rc;
        {
            // The inner scope resets the statement before the next name binds it. Only the first
            // row is read.
            StatementUse read(*lease, Sql::ReadValue);
            if (!read) return store_->Fail(lease, PreparedError(*lease), kAction);
            Sqlite().bind_int64(read.get(), 1, id_);
            BindText(read.get(), 2, FoldRegistryName(names[i]));
            Sqlite().bind_int64(read.get(), 3, limit);
            rc = Sqlite().step(read.get());
            if (rc == SQLITE_ROW) {
                RegistryRead& out = (*reads)[i];
                out.value.type = static_cast<RegistryType>(
                    static_cast<std::uint32_t>(Sqlite().column_int64(read.get(), 0)));
                // Column 1 holds the stored size, and the code reads it whether or not column 2
                // has the data, so a caller who asked for too little learns the size it needs.
                out.size = static_cast<std::size_t>(Sqlite().column_int64(read.get(), 1));
                // Example: a 300-byte value read with maxSize 256 gives MoreData, size 300, and no
                // data.
                if (out.size > maxSize) {
                    out.status = RegistryStatus::MoreData;
                } else {
                    out.status = RegistryStatus::Ok;
                    out.value.data = ColumnBytes(read.get(), 2);
                }
                // A found value is turned into SQLITE_DONE, so the single test below lets through
                // both a found name and a name with no row.
                rc = SQLITE_DONE;
            }
        }
        if (rc != SQLITE_DONE) return store_->Fail(lease, rc, kAction);
    }
    return Commit(lease, kAction);
}

RegistryStatus SqliteRegistryKey::DeleteValue(std::string_view name) {
    constexpr std::string_view kAction = "delete a value";
    StoreLease lease;
    if (const RegistryStatus status = Begin(&lease, true, kAction); status != RegistryStatus::Ok)
        return status;
    int rc;
    {
        StatementUse erase(*lease, Sql::DeleteValue);
        if (!erase) return store_->Fail(lease, PreparedError(*lease), kAction);
        Sqlite().bind_int64(erase.get(), 1, id_);
        BindText(erase.get(), 2, FoldRegistryName(name));
        rc = Sqlite().step(erase.get());
    }
    if (rc != SQLITE_DONE) return store_->Fail(lease, rc, kAction);
    // changes() is read right after the delete, before the commit. Zero means no value of that
    // name existed; the write transaction is still committed before NotFound is returned.
    const bool deleted = Sqlite().changes(lease->Handle()) > 0;
    const RegistryStatus status = Commit(lease, kAction);
    if (status != RegistryStatus::Ok) return status;
    return deleted ? RegistryStatus::Ok : RegistryStatus::NotFound;
}

RegistryStatus SqliteRegistryKey::EnumSubKeys(std::vector<std::string>* names) {
    // The vector is cleared first. If a step fails partway, the names read so far stay in it.
    names->clear();
    constexpr std::string_view kAction = "list keys";
    StoreLease lease;
    if (const RegistryStatus status = Begin(&lease, false, kAction); status != RegistryStatus::Ok)
        return status;
    int rc;
    {
        StatementUse list(*lease, Sql::ListSubKeys);
        if (!list) return store_->Fail(lease, PreparedError(*lease), kAction);
        Sqlite().bind_int64(list.get(), 1, id_);
        while ((rc = Sqlite().step(list.get())) == SQLITE_ROW) names->push_back(ColumnText(list.get(), 0));
    }
    // The loop stops at the first step that does not return SQLITE_ROW; only SQLITE_DONE means the
    // list is complete.
    if (rc != SQLITE_DONE) return store_->Fail(lease, rc, kAction);
    return Commit(lease, kAction);
}

RegistryStatus SqliteRegistryKey::EnumValues(std::vector<NamedRegistryValue>* values) {
    // As in EnumSubKeys, a failed step leaves the values read so far in the vector.
    values->clear();
    constexpr std::string_view kAction = "list values";
    StoreLease lease;
    if (const RegistryStatus status = Begin(&lease, false, kAction); status != RegistryStatus::Ok)
        return status;
    int rc;
    {
        StatementUse list(*lease, Sql::ListValues);
        if (!list) return store_->Fail(lease, PreparedError(*lease), kAction);
        Sqlite().bind_int64(list.get(), 1, id_);
        while ((rc = Sqlite().step(list.get())) == SQLITE_ROW) {
            NamedRegistryValue value;
            value.name = ColumnText(list.get(), 0);
            value.value.type = static_cast<RegistryType>(
                static_cast<std::uint32_t>(Sqlite().column_int64(list.get(), 1)));
            value.value.data = ColumnBytes(list.get(), 2);
            values->push_back(std::move(value));
        }
    }
    if (rc != SQLITE_DONE) return store_->Fail(lease, rc, kAction);
    return Commit(lease, kAction);
}

}  // namespace ovra
