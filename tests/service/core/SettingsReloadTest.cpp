// The wake-up reload: which key's effect is in force, what is reset, and the
// switch that was never stored.

#include <gtest/gtest.h>

#include "platform/fake/InMemoryRegistry.h"
#include "platform/fake/RecordingDebugLog.h"
#include "service/core/SettingsThread.h"
#include "settings/SettingsStore.h"

namespace ovra::service {
namespace {

TEST(SettingsReload, TheKindsInUseDecideWhichEffectIsInForceAndStaleMusicIsCleared) {
    const struct {
        std::uint32_t sync;
        std::uint32_t headset, mic;  // stored effects (255: none)
        std::uint32_t inForce;
        std::uint32_t headsetAfter, micAfter;
    } cases[] = {
        {kSyncGen2 | kSyncMK470, 0, 4, 0, 0, 4},  // headset wins on wake-up
        {kSyncMK470, 4, 1, 1, 0, 1},              // music left on the headset key is cleared
        {kSyncGen2, 1, 4, 1, 1, 0},               // and on the microphone key
        {kSyncGen2Mid, 7, 255, 7, 7, 255},        // taken unchanged, no range limit
        {255, 255, 255, 0, 255, 255},             // nothing stored: static
    };
    for (const auto& c : cases) {
        InMemoryRegistry registry;
        SettingsStore store(registry);
        RecordingDebugLog log;
        store.SaveSyncStatus(c.sync);
        if (c.headset != 255) store.SaveLEDServiceBehavior(kHeadsetTarget, c.headset);
        if (c.mic != 255) store.SaveLEDServiceBehavior(kMicTarget, c.mic);
        ServiceState state;
        ReloadSettings(store, state, log);
        EXPECT_EQ(state.syncStatus.load(), c.sync);
        EXPECT_EQ(state.serviceBehavior.load(), c.inForce) << c.sync;
        EXPECT_EQ(store.LoadLEDServiceBehavior(kHeadsetTarget), c.headsetAfter) << c.sync;
        EXPECT_EQ(store.LoadLEDServiceBehavior(kMicTarget), c.micAfter) << c.sync;
        EXPECT_TRUE(log.Contains("Service: UpdateCurrentLEDModeThread - dwServiceBehavior = " +
                                 std::to_string(c.inForce) + "\n"));
    }
}

TEST(SettingsReload, ASwitchNeverStoredIsOnAndAStoredOneIsTaken) {
    InMemoryRegistry registry;
    SettingsStore store(registry);
    RecordingDebugLog log;
    store.SaveSyncStatus(kSyncGen2);
    ServiceState state;
    state.ledSwitch = 0;
    ReloadSettings(store, state, log);
    EXPECT_EQ(state.ledSwitch.load(), 1u);
    store.SaveLEDSwitch(kHeadsetTarget, 0);
    ReloadSettings(store, state, log);
    EXPECT_EQ(state.ledSwitch.load(), 0u);
}

}  // namespace
}  // namespace ovra::service
