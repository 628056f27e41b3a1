// Saving a choice on the real store under a file layer that pauses the writer
// at every write and sync, and that can lose power there: a reader between
// any two steps sees the whole old or the whole new choice, and after a power
// cut every choice that was reported saved is there.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fake/RecordingDebugLog.h"
#include "platform/linux/registry/SqliteRegistry.h"
#include "settings/SettingsStore.h"
#include "tests/settings/PowerCutVfs.h"
#include "tests/support/registry/TempStore.h"

namespace ovra {
namespace {

using testing::PowerCutVfs;
using testing::TempStore;

// The whole choice of the headset as the other program reads it.
struct Seen {
    std::uint32_t effect, red, green, blue, lightSwitch;
    friend bool operator==(const Seen&, const Seen&) = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{effect " << s.effect << ", colour " << s.red << "/" << s.green << "/" << s.blue << ", switch "
               << s.lightSwitch << "}";
}

Seen Read(const SettingsStore& store) {
    const Colour colour = store.LoadLEDColour(kHeadsetTarget);
    return {store.LoadLEDServiceBehavior(kHeadsetTarget), static_cast<std::uint32_t>(colour.red),
            static_cast<std::uint32_t>(colour.green), static_cast<std::uint32_t>(colour.blue),
            store.LoadLEDSwitch(kHeadsetTarget)};
}

Seen AsSeen(const LightingSetting& s) {
    return {static_cast<std::uint32_t>(s.effect), static_cast<std::uint32_t>(s.colour.red),
            static_cast<std::uint32_t>(s.colour.green), static_cast<std::uint32_t>(s.colour.blue),
            static_cast<std::uint32_t>(s.lightSwitch)};
}

const Seen kNothingStored{kUnsetBehavior, 256, 256, 256, kUnsetSwitch};

const LightingSetting kChoices[] = {
    {LightingEffect::Static, {10, 20, 30}, 1},
    {LightingEffect::Breathing, {229, 26, 0}, 0},
    {LightingEffect::Music, {1, 2, 3}, 1},
};

bool HasLine(const RecordingDebugLog& log, const std::string& part) {
    for (const auto& line : log.Texts())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

TEST(StoreSteps, AReaderBetweenAnyTwoStepsOfASaveSeesTheWholeOldOrTheWholeNewChoice) {
    PowerCutVfs vfs;
    TempStore dir;
    RecordingDebugLog writerLog, readerLog;
    SqliteRegistry writerRegistry(writerLog, dir.Location()), readerRegistry(readerLog, dir.Location());
    SettingsStore writer(writerRegistry), reader(readerRegistry);
    writer.SaveSyncStatus(1);  // the store exists; the headset's key does not yet
    ASSERT_EQ(Read(reader), kNothingStored);

    Seen before = kNothingStored;
    for (const LightingSetting& choice : kChoices) {
        const Seen after = AsSeen(choice);
        std::vector<Seen> seen;
        vfs.SetStepHook([&] { seen.push_back(Read(reader)); });
        writer.StoreChoice(kHeadsetTarget, choice);
        vfs.SetStepHook(nullptr);
        // The journal write and its sync at least: the reader did look in
        // the middle of the save.
        ASSERT_GE(seen.size(), 2u);
        for (std::size_t step = 0; step < seen.size(); ++step)
            EXPECT_TRUE(seen[step] == before || seen[step] == after)
                << "step " << step << " of " << seen.size() << " saw " << seen[step] << " between " << before
                << " and " << after;
        EXPECT_EQ(Read(reader), after);
        before = after;
    }
    EXPECT_TRUE(writerLog.Texts().empty());
    EXPECT_TRUE(readerLog.Texts().empty());
}

TEST(StorePowerCut, EveryChoiceReportedSavedSurvivesAPowerCutAtAnyStep) {
    // How many steps the saves take, counted on a store of their own.
    int totalSteps = 0;
    {
        PowerCutVfs vfs;
        TempStore dir;
        RecordingDebugLog log;
        SqliteRegistry registry(log, dir.Location());
        SettingsStore store(registry);
        store.SaveSyncStatus(1);
        const int start = vfs.Steps();
        for (const LightingSetting& choice : kChoices) store.StoreChoice(kHeadsetTarget, choice);
        totalSteps = vfs.Steps() - start;
    }
    ASSERT_GE(totalSteps, 6);

    for (int cut = 1; cut <= totalSteps + 1; ++cut) {
        SCOPED_TRACE("power cut before step " + std::to_string(cut) + " of " + std::to_string(totalSteps));
        PowerCutVfs vfs;
        TempStore dir;
        int reported = -1;  // the last choice whose save returned before the cut
        {
            RecordingDebugLog log;
            SqliteRegistry registry(log, dir.Location());
            SettingsStore store(registry);
            store.SaveSyncStatus(1);
            vfs.CutPowerBeforeStep(vfs.Steps() + cut);
            for (int i = 0; i < 3 && !vfs.PowerIsOff(); ++i) {
                store.StoreChoice(kHeadsetTarget, kChoices[i]);
                if (!vfs.PowerIsOff()) reported = i;
            }
            vfs.CutPower();  // the program ends with the machine: nothing more reaches the disk
        }
        vfs.RestorePower();

        RecordingDebugLog log;
        SqliteRegistry registry(log, dir.Location());
        const Seen seen = Read(SettingsStore(registry));
        const Seen saved = reported >= 0 ? AsSeen(kChoices[reported]) : kNothingStored;
        // The save in flight at the cut may or may not have made it, but
        // only whole.
        const std::optional<Seen> inFlight =
            reported + 1 < 3 ? std::optional<Seen>(AsSeen(kChoices[reported + 1])) : std::nullopt;
        EXPECT_TRUE(seen == saved || (inFlight && seen == *inFlight))
            << "saw " << seen << ", reported saved " << saved;
        EXPECT_EQ(SettingsStore(registry).LoadSyncStatus(), 1u);
        EXPECT_FALSE(HasLine(log, "damaged")) << "the store did not survive the cut";
    }
}

}  // namespace
}  // namespace ovra
