#include "platform/linux/registry/SqliteLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace ovra {
namespace {

constexpr const char* kEngineFile = "libsqlite3.so.0";

// Never destroyed: a store that lives in a static object may release its
// last hold while the program's statics are torn down.
struct Engine {
    std::mutex mutex;
    int holds = 0;
    void* handle = nullptr;
    SqliteLibrary calls;
    std::atomic<const SqliteLibrary*> loaded{nullptr};
};
Engine& TheEngine() {
    static Engine* engine = new Engine;
    return *engine;
}

bool Load(Engine& engine, std::string* error) {
    void* handle = dlopen(kEngineFile, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        *error = std::string("cannot load the database engine (") + (reason ? reason : kEngineFile) + ")";
        return false;
    }
    SqliteLibrary calls;
    bool complete = true;
#define OVRA_SQLITE_RESOLVE(name)                                                               \
    calls.name = reinterpret_cast<decltype(calls.name)>(dlsym(handle, "sqlite3_" #name));       \
    if (!calls.name && complete) {                                                              \
        complete = false;                                                                       \
        *error = "the database engine " + std::string(kEngineFile) + " has no sqlite3_" #name; \
    }
    OVRA_SQLITE_CALLS(OVRA_SQLITE_RESOLVE)
#undef OVRA_SQLITE_RESOLVE
    if (!complete) {
        dlclose(handle);
        return false;
    }
    engine.handle = handle;
    engine.calls = calls;
    engine.loaded.store(&engine.calls, std::memory_order_release);
    return true;
}

}  // namespace

SqliteHold::SqliteHold() {
    Engine& engine = TheEngine();
    std::lock_guard lock(engine.mutex);
    if (engine.holds == 0 && !Load(engine, &error_)) return;
    ++engine.holds;
    loaded_ = true;
}

SqliteHold::~SqliteHold() {
    if (!loaded_) return;
    Engine& engine = TheEngine();
    std::lock_guard lock(engine.mutex);
    if (--engine.holds > 0) return;
    // No connection is left, so nothing the engine allocated is still in
    // use. Its own start-up state goes with its pages; the next load starts
    // it afresh.
    engine.loaded.store(nullptr, std::memory_order_release);
    dlclose(engine.handle);
    engine.handle = nullptr;
}

const SqliteLibrary& Sqlite() { return *TheEngine().loaded.load(std::memory_order_acquire); }

bool SqliteEngineMapped() {
    void* handle = dlopen(kEngineFile, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
}

}  // namespace ovra
