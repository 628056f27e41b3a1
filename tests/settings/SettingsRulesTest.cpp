// Rules that need no store: the SyncStatus computation, and the service's
// store sequences when a key cannot be created (in-memory registry).

#include <gtest/gtest.h>

#include <set>

#include "platform/fake/InMemoryRegistry.h"
#include "settings/ServiceSettings.h"
#include "settings/SyncStatus.h"

namespace ovra {
namespace {

TEST(ComputeSyncStatus, FromConnectedFamiliesAndSelection) {
    using S = SelectedDevice;
    // Each row gives the families connected, the sync flag and the selection, then the value
    // ComputeSyncStatus must return for them. The notes on rows record which family wins when two
    // are connected.
    struct Case {
        ConnectedFamilies connected;
        bool sync;
        S selected;
        std::uint32_t expected;
    } const cases[] = {
        {{.gen2 = true, .mk470 = true}, true, S::Headset, 3},
        {{.gen2 = true, .mk470 = true}, true, S::None, 3},
        {{.tv520 = true}, false, S::Headset, 8},
        {{.mk470 = true}, false, S::Microphone, 2},
        {{.gen2Mid = true, .mk470 = true}, false, S::Headset, 4},
        {{.gen2Mid = true, .mk470 = true}, true, S::Microphone, 6},
        {{.gen2Mid = true, .tv520 = true}, false, S::Headset, 4},  // Gen2Mid before TV520
        {{.gen2 = true, .gen2Mid = true}, false, S::Headset, 1},   // Gen2 first
        {{.gen2Entry = true}, false, S::Headset, 0},               // no bit of its own
        {{.gen2Entry = true, .mk470 = true}, true, S::Headset, 2},
        {{.gen2 = true}, false, S::Microphone, 0},
        {{.gen2 = true, .mk470 = true}, false, S::None, 255},
        {{}, false, S::None, 255},
        {{}, true, S::None, 0},
    };
    // The row index in the failure message names the failing case, since the rows have no names of
    // their own.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ComputeSyncStatus(cases[i].connected, cases[i].sync, cases[i].selected),
                  cases[i].expected)
            << "case " << i;
}

// Refuses to create (or open) chosen keys, like a store that cannot write them.
class RefusingRegistry final : public Registry {
public:
    // Holds the exact paths to refuse; a path is refused only when it matches one of them in full.
    explicit RefusingRegistry(std::set<std::string> refused) : refused_(std::move(refused)) {}
    RegistryStatus CreateKey(RegistryRoot root, std::string_view path,
                             std::unique_ptr<RegistryKey>* key) override {
        // A refused path never reaches the inner registry, so the key is not created and the
        // caller gets Unavailable.
        if (refused_.count(std::string(path))) return RegistryStatus::Unavailable;
        return inner.CreateKey(root, path, key);
    }
    RegistryStatus OpenKey(RegistryRoot root, std::string_view path, RegistryAccess access,
                           std::unique_ptr<RegistryKey>* key) override {
        return inner.OpenKey(root, path, access, key);
    }
    RegistryStatus DeleteKey(RegistryRoot root, std::string_view path) override {
        return inner.DeleteKey(root, path);
    }
    // Checks the whole batch before passing any of it on. The first refused path stops it, with
    // *failed set to that write's index, and no write of the batch reaches the inner registry.
    // With no refused path, the inner registry sets *failed itself.
    RegistryStatus WriteKeys(std::span<const RegistryKeyWrite> writes, std::size_t* failed) override {
        for (std::size_t i = 0; i < writes.size(); ++i) {
            *failed = i;
            if (refused_.count(writes[i].path)) return RegistryStatus::Unavailable;
        }
        return inner.WriteKeys(writes, failed);
    }
    // Public; every call that is not refused is forwarded to it, so it holds whatever was stored.
    InMemoryRegistry inner;

private:
    std::set<std::string> refused_;
};

TEST(ServiceStores, AHeadsetKeyThatCannotBeCreatedStopsTheSequence) {
    RefusingRegistry registry({std::string(kHeadsetKey)});
    SettingsStore store(registry);
    // With 255 the sequence includes the headset key. Its refused creation stops the sequence
    // before the microphone key, so the microphone reads back the unset values 255 and 256.
    StoreDefaultLighting(store, 255);
    EXPECT_EQ(store.LoadLEDServiceBehavior(kMicTarget), 255u);
    EXPECT_EQ(store.LoadLEDColour(kMicTarget).red, 256.0);

    // The startup settings give a switch of 1 although nothing was stored, and the next line shows
    // that value is not written back to the microphone key.
    const auto startup = LoadServiceStartupSettings(store, 3, 0);
    EXPECT_EQ(startup.ledSwitch, 1u);
    EXPECT_EQ(store.LoadLEDSwitch(kMicTarget), 255u);  // not written either

    // Without a headset bit the microphone key is written as usual.
    StoreDefaultLighting(store, 2);
    // With the headset key out of the sequence, the microphone's lighting is stored and reads back
    // as 1 and 229.
    EXPECT_EQ(store.LoadLEDServiceBehavior(kMicTarget), 1u);
    EXPECT_EQ(store.LoadLEDColour(kMicTarget).red, 229.0);
}

TEST(ServiceStores, AnUnavailableStoreGivesDefaultsAndWritesNothing) {
    InMemoryRegistry registry;
    SettingsStore store(registry);
    // Stored while the registry works, so the later read can show that the save made while it was
    // unavailable was dropped.
    store.SaveLEDSwitch(kHeadsetTarget, 1);
    registry.SetUnavailable(true);
    // While the registry is unavailable, loads fall back to the defaults instead of the stored 1.
    EXPECT_EQ(store.LoadLEDSwitch(kHeadsetTarget), 255u);
    EXPECT_EQ(LoadServiceBehaviors(store, 1).serviceBehavior, 0u);
    store.SaveLEDSwitch(kHeadsetTarget, 0);
    registry.SetUnavailable(false);
    // The 0 saved while unavailable never landed: the earlier 1 is still there.
    EXPECT_EQ(store.LoadLEDSwitch(kHeadsetTarget), 1u);
}

}  // namespace
}  // namespace ovra
