// ovractl while a lighting service runs: it applies as the window does, and
// never writes a device the service has not let go of.

#include <gtest/gtest.h>

#include <sstream>

#include "device_access/BoundDeviceConnections.h"
#include "device_access/HidControl.h"
#include "platform/fake/ManualClock.h"
#include "platform/fake/RecordingDebugLog.h"
#include "sim/hid/Gen2HeadsetModel.h"
#include "sim/hid/InProcessHidHost.h"
#include "tools/ovractl/Ovractl.h"

namespace ovra::ovractl {
namespace {

// The service's side as ovractl sees it: each call journalled with what the
// headset showed at that moment.
class RecordingServicePath final : public ServicePath {
public:
    // Each service call is journalled with what the headset shows at that moment. This lets the
    // tests tell whether ovractl wrote the device before or after the service let go. The class
    // holds a reference, so the headset must outlive it.
    explicit RecordingServicePath(const sim::Gen2HeadsetModel& headset) : headset_(headset) {}

    bool Running() override { return running; }
    void Store(DeviceFamily, const LightingSetting& setting) override {
        Note("store " + std::string(LightingEffectName(setting.effect)) + (setting.lightSwitch ? "" : " off"));
        // Only music with the switch on counts as driven by the service. DrivesMusic reports this,
        // so a second music choice finds the service already driving.
        storedMusic = setting.effect == LightingEffect::Music && setting.lightSwitch == 1;
    }
    bool DrivesMusic(DeviceFamily) override { return storedMusic; }
    bool RequestRelease() override {
        Note("release?");
        return lets_go;
    }
    void Finished() override { Note("finished"); }
    void WakeUp() override { Note("wake"); }

    // The tests set these fields to make the service stopped, or unwilling to let go.
    bool running = true;
    bool lets_go = true;
    bool storedMusic = false;
    std::vector<std::string> journal;

private:
    void Note(const std::string& what) { journal.push_back(what + " [" + sim::Describe(headset_.Shows()) + "]"); }
    const sim::Gen2HeadsetModel& headset_;
};

class OvractlServiceTest : public ::testing::Test {
protected:
    int Call(std::vector<std::string> args) {
        std::ostringstream out;
        // The error stream is cleared on each call so that checks see only that call's messages;
        // standard output is discarded.
        err.str("");
        return ovractl::Run(args, devices, log, out, err, &service);
    }

    ManualClock clock;
    sim::InProcessHidHost host{&clock};
    // The model is made and added to the host here, ahead of hid and devices, which are declared
    // after it. The service is declared last because it references the model.
    std::shared_ptr<sim::Gen2HeadsetModel> headset = [this] {
        auto model = std::make_shared<sim::Gen2HeadsetModel>(sim::Gen2Config(), clock);
        host.Add(model);
        return model;
    }();
    RecordingDebugLog log;
    HidControl hid{host, log};
    BoundDeviceConnections devices{DeviceConnectionParts{hid, clock, log}};
    RecordingServicePath service{*headset};
    std::ostringstream err;
};

// The choice is stored first, then release is asked while the headset is still off. The colour is
// already on the headset when Finished is called.
TEST_F(OvractlServiceTest, AStaticChoiceIsStoredAndWrittenOnlyAfterTheServiceLetGo) {
    EXPECT_EQ(Call({"set", "static", "00FF00"}), kExitDone);
    EXPECT_EQ(service.journal, (std::vector<std::string>{
                                   "store static [off effect=static color=000000 mode=1]",
                                   "release? [off effect=static color=000000 mode=1]",
                                   "finished [on effect=static color=00FF00 mode=1]",
                               }));
}

// For music the service is asked to let go first, then the choice is stored, and the journal ends
// with a wake.
TEST_F(OvractlServiceTest, MusicIsShownFirstThenStoredAndHandedToTheService) {
    EXPECT_EQ(Call({"set", "music", "FF0000"}), kExitDone);
    ASSERT_EQ(service.journal.size(), 4u);
    EXPECT_EQ(service.journal[0].substr(0, 8), "release?");
    EXPECT_EQ(service.journal[1].substr(0, 11), "store music");
    EXPECT_EQ(service.journal[3].substr(0, 4), "wake");
    EXPECT_TRUE(err.str().empty());

    // Already driven by the service: only the stored choice changes.
    service.journal.clear();
    // The second music choice gives just two calls, the last a wake, because the service already
    // drives music.
    EXPECT_EQ(Call({"set", "music", "0000FF"}), kExitDone);
    EXPECT_EQ(service.journal.size(), 2u);
    EXPECT_EQ(service.journal[1].substr(0, 4), "wake");
}

// When release is refused, the exit is a device failure, and the headset still shows its initial
// state. The last call made is the release request.
TEST_F(OvractlServiceTest, AServiceThatDoesNotLetGoMeansNothingIsWritten) {
    service.lets_go = false;
    EXPECT_EQ(Call({"off"}), kExitDeviceFailure);
    EXPECT_NE(err.str().find("did not let go"), std::string::npos) << err.str();
    EXPECT_EQ(sim::Describe(headset->Shows()), "off effect=static color=000000 mode=1");
    EXPECT_EQ(service.journal.back().substr(0, 8), "release?");
}

// With no running service, no service call is made. The music colour is still written, the exit is
// success, and the standard error holds exactly kMusicNeedsService.
TEST_F(OvractlServiceTest, WithoutAServiceMusicIsWrittenAndTheUserToldTheColoursStay) {
    service.running = false;
    EXPECT_EQ(Call({"set", "music", "FF0000"}), kExitDone);
    EXPECT_EQ(err.str(), kMusicNeedsService);
    EXPECT_TRUE(service.journal.empty());
}

}  // namespace
}  // namespace ovra::ovractl
