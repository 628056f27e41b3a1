// One discovery pass with a headset, a microphone and 50 unrelated USB
// devices in a umockdev tree, next to the bare libudev listing of the same
// tree in the same run.
#include <benchmark/benchmark.h>
#include <libudev.h>

#include "platform/fake/FakeNamedObjects.h"
#include "platform/fake/ManualClock.h"
#include "platform/fake/InMemoryRegistry.h"
#include "platform/fake/RecordingDebugLog.h"
#include "platform/fake/ScriptedDeviceTree.h"
#include "platform/linux/device_tree/UdevDeviceTree.h"
#include "sim/umockdev/UsbTestbed.h"
#include "tests/support/usb_testbed/UdevUsbDevices.h"
#include "tests/support/ui_program/UiDoubles.h"
#include "ui_program/core/LightingModel.h"

namespace ovra::test {
namespace {

// The testbed is built on the first call and held by a function-local static that is never
// deleted, so it lives until the process ends. It adds 50 unrelated devices with vendor 0x1000+i
// and product 0x0042. Even i gets a serial "SN<i>" and odd i gets none. For example, i=3 gives
// "1-13", vendor 0x1003, third field 1 and no serial.
UdevUsbDevices& Tree() {
    static UdevUsbDevices* testbed = [] {
        auto* t = new UdevUsbDevices;
        for (int i = 0; i < 50; ++i)
            t->Add({"1-" + std::to_string(i + 10), static_cast<std::uint16_t>(0x1000 + i), 0x0042,
                    i % 3 + 1, i % 2 ? "" : "SN" + std::to_string(i)});
        // The headset and microphone use the first ID slot of their catalog entries.
        // BM_DiscoveryPass checks that the model finds both.
        const UsbId headset = CatalogEntry(DeviceFamily::Gen2).idSlots[0];
        const UsbId mic = CatalogEntry(DeviceFamily::MK470).idSlots[0];
        t->Add({"1-1", headset.vendor, headset.product, 4, ""});
        t->Add({"1-2", mic.vendor, mic.product, 1, ""});
        return t;
    }();
    return *testbed;
}

// What libudev alone costs for the same tree: scan, then one device object
// per entry.
void BM_UdevScanOnly(benchmark::State& state) {
    // Without the wrapper there is no mocked tree to scan, so the benchmark reports an error and
    // stops.
    if (!sim::UsbTestbed::InMockEnvironment()) return state.SkipWithError("needs umockdev-wrapper");
    // Called only so the testbed exists before libudev scans.
    Tree();
    // One context serves every iteration. Only enumeration and the per-device objects are timed.
    udev* context = udev_new();
    for (auto _ : state) {
        udev_enumerate* e = udev_enumerate_new(context);
        udev_enumerate_add_match_subsystem(e, "usb");
        udev_enumerate_scan_devices(e);
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
            // Each device object is released within the same iteration, so no references pile up
            // across iterations.
            udev_device* d = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            benchmark::DoNotOptimize(udev_device_get_devtype(d));
            udev_device_unref(d);
        }
        udev_enumerate_unref(e);
    }
    udev_unref(context);
}
BENCHMARK(BM_UdevScanOnly)->Unit(benchmark::kMillisecond);

void BM_ListTree(benchmark::State& state) {
    if (!sim::UsbTestbed::InMockEnvironment()) return state.SkipWithError("needs umockdev-wrapper");
    Tree();
    UdevDeviceTree tree;
    std::vector<DeviceNode> nodes;
    for (auto _ : state) {
        // The program's own listing fills the same vector on every pass. The nodes counter then
        // reports the size after the last pass.
        tree.ListPresentDevices(nodes);
        benchmark::DoNotOptimize(nodes.data());
    }
    state.counters["nodes"] = static_cast<double>(nodes.size());
}
BENCHMARK(BM_ListTree)->Unit(benchmark::kMillisecond);

void BM_DiscoveryPass(benchmark::State& state) {
    if (!sim::UsbTestbed::InMockEnvironment()) return state.SkipWithError("needs umockdev-wrapper");
    Tree();
    ManualClock clock;
    RecordingDebugLog log;
    FakeNamedObjects objects(&clock);
    UdevDeviceTree tree;
    FakeDeviceConnections links(clock);
    InMemoryRegistry registry;
    SettingsStore store{registry};
    RecordingNotifier notifier;
    RecordingHost host;
    LightingModel model(LightingModelDeps{tree, links, store, objects, clock, log, notifier, host});
    model.CreateHandshakeEvents();
    // An untimed first pass connects the devices, so the timed passes below rediscover an
    // unchanged tree.
    model.DiscoverDevices();
    if (!model.Connected(DeviceFamily::Gen2) || !model.Connected(DeviceFamily::MK470))
        return state.SkipWithError("the pass did not find the devices");
    for (auto _ : state) model.DiscoverDevices();
    model.EndDeviceConnections(EndReason::WindowClose);
}
BENCHMARK(BM_DiscoveryPass)->Unit(benchmark::kMillisecond);

// The model's own share: the same pass over a snapshot of the listed nodes.
void BM_DiscoveryPassOnSnapshot(benchmark::State& state) {
    if (!sim::UsbTestbed::InMockEnvironment()) return state.SkipWithError("needs umockdev-wrapper");
    Tree();
    std::vector<DeviceNode> nodes;
    UdevDeviceTree real;
    // The tree is listed once through udev, and its instance IDs are replayed into a scripted
    // tree. The timed passes then leave out the listing, and the gap to BM_DiscoveryPass is the
    // udev share.
    real.ListPresentDevices(nodes);
    ScriptedDeviceTree tree;
    for (const auto& node : nodes) tree.Add(node.instanceId);
    ManualClock clock;
    RecordingDebugLog log;
    FakeNamedObjects objects(&clock);
    FakeDeviceConnections links(clock);
    InMemoryRegistry registry;
    SettingsStore store{registry};
    RecordingNotifier notifier;
    RecordingHost host;
    LightingModel model(LightingModelDeps{tree, links, store, objects, clock, log, notifier, host});
    model.CreateHandshakeEvents();
    model.DiscoverDevices();
    for (auto _ : state) model.DiscoverDevices();
    state.counters["nodes"] = static_cast<double>(nodes.size());
    model.EndDeviceConnections(EndReason::WindowClose);
}
// Reported in microseconds, unlike the others.
BENCHMARK(BM_DiscoveryPassOnSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ovra::test

BENCHMARK_MAIN();
