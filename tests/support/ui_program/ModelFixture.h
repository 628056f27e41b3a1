/*
 * Gives each test a LightingModel built over fakes that the test can reach as protected members. A
 * test fills the scripted device tree and drives the manual clock. It then reads the device links,
 * the journaled registry, the debug log, the named-object journal, and the recorded notices and
 * redraws. Tests call MakeModel first, since model stays null until then. Discover replaces the
 * whole node list before each discovery pass.
 */
#pragma once
// A LightingModel over doubles: scripted device tree, recording device
// links, the settings accessors over a journaled in-memory registry,
// in-process named objects on a manual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake/FakeNamedObjects.h"
#include "platform/fake/ManualClock.h"
#include "platform/fake/RecordingDebugLog.h"
#include "platform/fake/ScriptedDeviceTree.h"
#include "tests/support/ui_program/JournaledSettings.h"
#include "tests/support/ui_program/UiDoubles.h"
#include "ui_program/core/LightingModel.h"

namespace ovra::test {

inline const std::string kGen2Id = "USB\\VID_0B05&PID_1855\\5&1A2B&0&1";
inline const std::string kGen2AltId = "USB\\VID_0D8C&PID_01AC\\5&1A2B&0&2";
inline const std::string kEntryId = "USB\\VID_0B05&PID_1859\\5&1A2B&0&3";
inline const std::string kMidId = "USB\\VID_0B05&PID_1858\\5&1A2B&0&4";
inline const std::string kTv520Id = "USB\\VID_0B05&PID_1876\\5&1A2B&0&5";
inline const std::string kMicId = "USB\\VID_0B05&PID_1842\\5&1A2B&0&6";

class ModelFixture : public ::testing::Test {
protected:
    void MakeModel() {
        model = std::make_unique<LightingModel>(
            LightingModelDeps{tree, links, store, objects, clock, log, notifier, host});
        // A failing ASSERT_TRUE only returns from MakeModel, so a test that must stop should wrap
        // the call, for example in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(model->CreateHandshakeEvents());
    }
    // Lists the nodes and runs one discovery pass.
    void Discover(std::initializer_list<std::string> ids) {
        // Clearing first makes each call's list the whole tree, so nodes left out are absent from
        // that pass.
        tree.Clear();
        for (const auto& id : ids) tree.Add(id);
        model->DiscoverDevices();
    }
    bool Logged(const std::string& text) const { return log.Contains(text); }
    int LoggedCount(const std::string& text) const {
        const auto texts = log.Texts();
        // Counts log lines equal to text as a whole.
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }
    // Device operations other than the frame-sync thread's frame writes.
    static std::vector<std::string> LightOps(const RecordingDevice& device) {
        std::vector<std::string> ops;
        for (auto& op : device.Ops())
            if (op.rfind("frame", 0) != 0) ops.push_back(op);
        return ops;
    }
    std::vector<FakeNamedObjects::Op> EventOps(const std::string& name) const {
        std::vector<FakeNamedObjects::Op> ops;
        for (auto& r : objects.JournalOf(name))
            if (r.op != FakeNamedObjects::Op::Create) ops.push_back(r.op);
        return ops;
    }

    ManualClock clock;
    RecordingDebugLog log;
    // Members are built in declaration order, so clock exists before the fakes that take it.
    FakeNamedObjects objects{&clock};
    ScriptedDeviceTree tree;
    FakeDeviceConnections links{clock};
    JournaledRegistry registry;
    // store holds registry by reference, so registry is declared before it.
    SettingsStore store{registry};
    RecordingNotifier notifier;
    RecordingHost host;
    std::unique_ptr<LightingModel> model;  // last: goes first
};

}  // namespace ovra::test
