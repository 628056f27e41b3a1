#pragma once
// The SQLite engine, loaded while a settings connection is open and unloaded
// when the last one closes. Programs read and write their settings a few
// times in a session; the service runs all session long and would otherwise
// keep the whole engine (about 1.3 MB of pages) resident between two
// readings. In a process that links SQLite itself the engine simply stays.

#include <sqlite3.h>

#include <string>

namespace ovra {

// The calls the store makes, named without their "sqlite3_" prefix.
#define OVRA_SQLITE_CALLS(X)                                                                      \
    X(open_v2) X(close_v2) X(db_config) X(exec) X(errmsg) X(errstr) X(errcode)                    \
    X(extended_result_codes) X(busy_timeout) X(file_control) X(prepare_v2) X(prepare_v3) X(step)  \
    X(reset) X(clear_bindings) X(finalize) X(bind_int64) X(bind_text) X(bind_blob)                \
    X(column_int64) X(column_text) X(column_bytes) X(column_blob) X(changes) X(last_insert_rowid) \
    X(get_autocommit)

struct SqliteLibrary {
#define OVRA_SQLITE_MEMBER(name) decltype(&::sqlite3_##name) name = nullptr;
    OVRA_SQLITE_CALLS(OVRA_SQLITE_MEMBER)
#undef OVRA_SQLITE_MEMBER
};

// Keeps the engine loaded for as long as it lives; every connection holds
// one, so code that has a connection may call Sqlite().
class SqliteHold {
public:
    SqliteHold();  // loads the engine when nothing holds it yet
    ~SqliteHold();  // unloads it with the last hold
    SqliteHold(const SqliteHold&) = delete;
    SqliteHold& operator=(const SqliteHold&) = delete;

    // False when the engine could not be loaded; Error() tells why.
    bool Loaded() const { return loaded_; }
    const std::string& Error() const { return error_; }

private:
    bool loaded_ = false;
    std::string error_;
};

// The loaded engine: only while a SqliteHold that Loaded() is alive.
const SqliteLibrary& Sqlite();

// Whether the engine is mapped in this process now (for tests).
bool SqliteEngineMapped();

}  // namespace ovra
