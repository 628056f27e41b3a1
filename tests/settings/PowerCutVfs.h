#pragma once
// A file layer under SQLite for tests only, installed as the default while it
// lives. It behaves as the kernel's page cache does: a write lands in memory
// (every connection of the process reads it back) and reaches the disk only
// when its file is synced. CutPower() is the machine losing power: whatever
// was not synced is gone, and until RestorePower() every further write, sync
// or delete goes nowhere (the machine is off; a killed process could never
// show this, the kernel would still write its pages).
//
// Every write, truncate and sync is a numbered step. A step hook runs before
// each step (on the writing thread, with the writer paused there), and
// CutPowerBeforeStep(n) cuts the power just before step n.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ovra::testing {

class PowerCutVfs {
public:
    PowerCutVfs();
    ~PowerCutVfs();
    PowerCutVfs(const PowerCutVfs&) = delete;
    PowerCutVfs& operator=(const PowerCutVfs&) = delete;

    void CutPower();
    void RestorePower();
    bool PowerIsOff() const;
    void CutPowerBeforeStep(int step);
    int Steps() const;
    // Runs before every step; it may read the store through other
    // connections (their reads never count as steps).
    void SetStepHook(std::function<void()> hook);

private:
    struct Pending {
        std::int64_t offset = 0;
        std::vector<std::uint8_t> bytes;
        std::int64_t truncateTo = -1;  // a truncate instead of a write
    };
    struct File;
    friend struct PowerCutVfsMethods;

    // False when the step must be dropped (power off, or cut right now).
    bool BeginStep();
    int Read(File* file, void* buffer, int amount, std::int64_t offset);
    int Size(File* file, std::int64_t* size);
    int Write(File* file, const void* data, int amount, std::int64_t offset);
    int Truncate(File* file, std::int64_t size);
    int Sync(File* file, int flags);

    sqlite3_vfs vfs_{};
    sqlite3_vfs* base_ = nullptr;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Pending>> unsynced_;  // by file path
    bool off_ = false;
    int steps_ = 0;
    int cutBefore_ = -1;
    std::function<void()> hook_;
};

}  // namespace ovra::testing
