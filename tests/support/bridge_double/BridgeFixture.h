/*
 * Loads both copies of the bridge-library double from one folder and gives each copy its own
 * recording host. Both hosts list the same Gen2Mid and TV520 models, so register state is shared
 * between the copies while their call records stay apart. A copy is attached only when it loaded,
 * so tests can check Loaded() themselves.
 */
#pragma once
// Both copies of the bridge-library double loaded from the test program's own
// folder, each with a host that sees the Gen2Mid and TV520 headset models.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device_access/BridgeBinding.h"
#include "platform/fake/ManualClock.h"
#include "platform/fake/RecordingDebugLog.h"
#include "platform/linux/module/DlModuleLoader.h"
#include "sim/i2c_devices/BridgeHeadsetModels.h"
#include "tests/support/bridge_double/BridgeDoubleHost.h"

namespace ovra::testing {

using Calls = std::vector<std::string>;

// ASSERT_NE returns from this function early when the export is missing, so nothing is attached.
inline void Attach(const BridgeBinding& binding, BridgeDoubleHost& host) {
    auto* attach = BindExport<BridgeDoubleAttachFn>(binding.LoadedModule(), "BridgeDouble_Attach");
    ASSERT_NE(attach, nullptr);
    attach(&host);
}

// A missing export reads as 0, the same as "no device open".
inline unsigned OpenHandleOf(const BridgeBinding& binding) {
    auto* handle =
        BindExport<BridgeDoubleOpenHandleFn>(binding.LoadedModule(), "BridgeDouble_OpenHandle");
    return handle != nullptr ? handle() : 0;
}

struct BridgeFixture {
    // Members are destroyed in reverse order, so both bindings go before the log and the loader
    // they were loaded with.
    explicit BridgeFixture(std::string folder = DlModuleLoader::ProgramFolder())
        : loader(std::move(folder)) {
        // Gen2Mid sits at position 0 and TV520 at position 1, so UVC_Open(0) opens Gen2Mid with
        // handle 0x2000.
        plainHost.devices = {&gen2mid, &tv520};
        eneHost.devices = {&gen2mid, &tv520};
        plain = BridgeBinding::Load(loader, kPlainBridgeLibrary, false, log);
        ene = BridgeBinding::Load(loader, kEneBridgeLibrary, true, log);
        if (plain->Loaded()) Attach(*plain, plainHost);
        if (ene->Loaded()) Attach(*ene, eneHost);
    }

    DlModuleLoader loader;
    RecordingDebugLog log;
    ManualClock clock;
    sim::Gen2MidHeadsetModel gen2mid;
    sim::Tv520HeadsetModel tv520;
    BridgeDoubleHost plainHost;
    BridgeDoubleHost eneHost;
    std::unique_ptr<BridgeBinding> plain;
    std::unique_ptr<BridgeBinding> ene;
};

}  // namespace ovra::testing
