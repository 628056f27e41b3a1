// Apply latency, from the Apply click to the last device byte, next to what
// no apply can avoid, measured in the same run: the protocol's own waits (the
// handshake's 100 ms; the HID headset's 1 ms after the command; the TV520's
// 50 ms in each controller's apply step) plus one bare durable commit of a
// database set up like the settings store (SQLite, WAL, synchronous=FULL).
// The apply runs the program's real path: the model, the program's device
// connections to the device models and the settings store on SQLite in a
// private folder. What is left over is our overhead, durable stores included.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "device_access/BoundDeviceConnections.h"
#include "bench/BenchFolder.h"
#include "platform/linux/core/SteadyClock.h"
#include "platform/linux/module/DlModuleLoader.h"
#include "platform/linux/named_objects/PosixNamedObjects.h"
#include "platform/linux/registry/SqliteRegistry.h"
#include "settings/SettingsStore.h"
#include "sim/hid/Gen2HeadsetModel.h"
#include "sim/hid/InProcessHidHost.h"
#include "sim/i2c_devices/BridgeHeadsetModels.h"
#include "tests/support/bridge_double/BridgeDoubleHost.h"
#include "tests/support/ui_program/ModelFixture.h"

namespace ovra::test {
namespace {

using namespace std::chrono_literals;

using bench::BenchFolder;

// The settings store as the program has it, in a fresh database per rig.
struct RealStore {
    explicit RealStore(DebugLog& log, const std::string& name)
        : registry(log, {BenchFolder() + "/" + name, BenchFolder() + "/" + name + "/settings.db"}) {}
    SqliteRegistry registry;
    SettingsStore settings{registry};
};

struct Rig {
    Rig(DeviceConnections& connections, const std::string& id, const std::string& name)
        : realStore(log, name),
          model(LightingModelDeps{tree, connections, realStore.settings, objects, clock, log, notifier, host}) {
        model.CreateHandshakeEvents();
        tree.Add(id);
        model.DiscoverDevices();
        model.OnEffectChoice(EffectChoice::Breathing);
        model.SetColour({200, 100, 50});
    }
    // The applies, timed from the click to the return of the last device write.
    void Run(benchmark::State& state, std::chrono::milliseconds protocolWaits) {
        std::chrono::nanoseconds total{};
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            model.OnApply();
            total += std::chrono::steady_clock::now() - start;
        }
        const double perApplyMs = std::chrono::duration<double, std::milli>(total).count() /
                                  static_cast<double>(state.iterations());
        state.counters["apply_ms"] = perApplyMs;
        state.counters["protocol_waits_ms"] = static_cast<double>(protocolWaits.count());
        if (log.Contains("\nm_hLEDFinishedEvent - TimeOut\n")) state.SkipWithError("no service answered");
        model.EndDeviceConnections(EndReason::WindowClose);
    }

    SteadyClock clock;
    RecordingDebugLog log;
    PosixNamedObjects objects{"bench-apply-" + std::to_string(getpid())};
    PosixNamedObjects serviceObjects{"bench-apply-" + std::to_string(getpid())};
    FakeServiceSide service{serviceObjects};
    ScriptedDeviceTree tree;
    RealStore realStore;
    RecordingNotifier notifier;
    RecordingHost host;
    LightingModel model;
};

// One durable commit of one row, in a database set up like the store.
class BareCommit {
public:
    BareCommit() {
        sqlite3_open((BenchFolder() + "/bare.db").c_str(), &db_);
        sqlite3_exec(db_,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE IF NOT EXISTS kv(k TEXT PRIMARY KEY, v INTEGER);"
                     "INSERT OR REPLACE INTO kv VALUES ('LED Switch', 1);",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_, "UPDATE kv SET v = ?1 WHERE k = 'LED Switch'", -1, &write_, nullptr);
    }
    ~BareCommit() {
        sqlite3_finalize(write_);
        sqlite3_close(db_);
    }
    BareCommit(const BareCommit&) = delete;
    BareCommit& operator=(const BareCommit&) = delete;
    bool Commit() {
        sqlite3_bind_int(write_, 1, ++value_ & 1);
        const bool done = sqlite3_step(write_) == SQLITE_DONE;
        sqlite3_reset(write_);
        return done;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* write_ = nullptr;
    int value_ = 0;
};

// Baseline: the protocol's own waits, slept through the same clock, and one
// bare durable commit.
void BaselineRun(benchmark::State& state, std::initializer_list<std::chrono::milliseconds> waits) {
    SteadyClock clock;
    BareCommit bare;
    for (auto _ : state) {
        for (const auto wait : waits) clock.SleepFor(wait);
        if (!bare.Commit()) state.SkipWithError("the bare commit failed");
    }
}

void BM_ProtocolWaitsAndOneCommitHid(benchmark::State& state) {
    BaselineRun(state, {100ms /* handshake */, 1ms /* after the HID command */});
}
BENCHMARK(BM_ProtocolWaitsAndOneCommitHid)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApplyHidHeadset(benchmark::State& state) {
    SteadyClock clock;
    RecordingDebugLog log;
    sim::InProcessHidHost hidHost;
    auto device = std::make_shared<sim::Gen2HeadsetModel>(sim::Gen2Config(), clock);
    hidHost.Add(device);
    HidControl hid(hidHost, log);
    BoundDeviceConnections connections(DeviceConnectionParts{hid, clock, log});
    Rig rig(connections, kGen2Id, "hid");
    rig.Run(state, 101ms);
    if (sim::Describe(device->Shows()) != "on effect=breathing color=C86432 mode=2")
        state.SkipWithError("the headset did not take the choice");
}
BENCHMARK(BM_ApplyHidHeadset)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProtocolWaitsAndOneCommitTv520(benchmark::State& state) {
    BaselineRun(state, {100ms /* handshake */, 50ms /* apply step of 0xCC */, 50ms /* of 0xCE */});
}
BENCHMARK(BM_ProtocolWaitsAndOneCommitTv520)->Unit(benchmark::kMillisecond)->UseRealTime();

// The TV520 through the ENE copy of the bridge-library double, attached to
// the headset model.
void BM_ApplyTv520(benchmark::State& state) {
    SteadyClock clock;
    RecordingDebugLog log;
    DlModuleLoader loader(DlModuleLoader::ProgramFolder());
    sim::Tv520HeadsetModel headset;
    testing::BridgeDoubleHost bridgeHost;
    bridgeHost.devices = {&headset};
    auto ene = BridgeBinding::Load(loader, kEneBridgeLibrary, true, log);
    if (!ene->Loaded()) return state.SkipWithError("no bridge-library double next to the benchmark");
    BindExport<BridgeDoubleAttachFn>(ene->LoadedModule(), "BridgeDouble_Attach")(&bridgeHost);
    sim::InProcessHidHost hidHost;
    HidControl hid(hidHost, log);
    BoundDeviceConnections connections(
        DeviceConnectionParts{hid, clock, log, nullptr, nullptr, nullptr, ene.get()});
    Rig rig(connections, kTv520Id, "tv520");
    rig.Run(state, 200ms);
    if (headset.first.AppliedMode() != 2) state.SkipWithError("the headset did not take the choice");
    ene->UnInitialize();
}
BENCHMARK(BM_ApplyTv520)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ovra::test

BENCHMARK_MAIN();
