// In real time, on the real shared-memory events: the frame-sync thread's
// pass, park and wake over the headset and microphone models, whose counters
// run on the same clock; a headset dismissed while a pass reads it; the apply
// handshake with a service thread on its own handles, and its 3000 ms bound
// when nobody answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "device_access/BoundDeviceConnections.h"
#include "device_access/HidControl.h"
#include "device_access/HidHeadset.h"
#include "device_access/MicBinding.h"
#include "device_access/Mk470Microphone.h"
#include "platform/fake/RecordingDebugLog.h"
#include "platform/fake/ScriptedDeviceTree.h"
#include "platform/linux/core/SteadyClock.h"
#include "platform/linux/named_objects/PosixNamedObjects.h"
#include "sim/hid/Gen2HeadsetModel.h"
#include "sim/hid/InProcessHidHost.h"
#include "sim/mic/MicrophoneModel.h"
#include "tests/support/device_access/InProcessMicLibrary.h"
#include "tests/ui_program/core/FrameSyncDoubles.h"
#include "tests/support/ui_program/ModelFixture.h"

namespace ovra::test {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

std::string Tag(const char* what) { return std::string(what) + "-" + std::to_string(getpid()); }

// One animation frame of both devices: long enough that the few
// milliseconds between the two frame writes of a pass stay inside one.
constexpr auto kFramePeriod = 40ms;

// The headset's model behind a gate: once armed, the next on-demand input
// report (the answer a read waits for) holds until the gate opens.
class GatedHeadset final : public sim::HidDeviceModel {
public:
    explicit GatedHeadset(std::shared_ptr<sim::Gen2HeadsetModel> model) : model_(std::move(model)) {}
    std::uint16_t VendorId() const override { return model_->VendorId(); }
    std::uint16_t ProductId() const override { return model_->ProductId(); }
    std::string ProductName() const override { return model_->ProductName(); }
    std::vector<std::uint8_t> ReportDescriptor() const override { return model_->ReportDescriptor(); }
    sim::ModelReply OnOutputReport(std::span<const std::uint8_t> report) override {
        return model_->OnOutputReport(report);
    }
    sim::ModelReply OnGetInputReport(std::span<std::uint8_t> buffer) override {
        {
            std::unique_lock lock(mutex_);
            if (armed_) {
                armed_ = false;
                held_ = true;
                changed_.notify_all();
                changed_.wait(lock, [&] { return open_; });
            }
        }
        return model_->OnGetInputReport(buffer);
    }

    void Arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    bool WaitHeld(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return held_; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool Opened() const {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    std::shared_ptr<sim::Gen2HeadsetModel> model_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false, held_ = false, open_ = false;
};

// The Gen2 headset's and the microphone's models, their counters running on
// one clock; the microphone library in-process over its model.
struct DeviceModels {
    explicit DeviceModels(Clock& clock) : headsetModel(HeadsetModel(clock)) {
        micModel.RunFrameCounter(clock, kFramePeriod);
    }
    static std::shared_ptr<sim::Gen2HeadsetModel> HeadsetModel(Clock& clock) {
        sim::Gen2HeadsetConfig config = sim::Gen2Config();
        config.framePeriod = kFramePeriod;
        return std::make_shared<sim::Gen2HeadsetModel>(config, clock);
    }
    // Both counters read at one instant, as a person sees the two lights.
    int Skew() const {
        const int skew = std::abs(int(headsetModel->FrameCounter()) - int(micModel.Register(0x0B)));
        return std::min(skew, 256 - skew);
    }
    int MicFrameWrites() const {
        int writes = 0;
        for (const auto& request : micModel.Requests()) writes += request[0] == 0x10 && request[1] == 0x0C;
        return writes;
    }

    std::shared_ptr<sim::Gen2HeadsetModel> headsetModel;
    sim::MicrophoneModel micModel;
    testing::InProcessMicLibrary micLibrary{micModel};
};

TEST(FrameSyncRealTime, AlignsAtStartStaysWithinAFrameParksAndWakesOnTheSharedEvent) {
    SteadyClock clock;
    RecordingDebugLog log;
    PosixNamedObjects objects(Tag("framesync"));
    DeviceModels models(clock);
    sim::InProcessHidHost host;
    host.Add(models.headsetModel);
    HidControl hid(host, log);
    ASSERT_TRUE(hid.OpenDevice(models.headsetModel->VendorId(), models.headsetModel->ProductId()));
    HidHeadset headset(DeviceFamily::Gen2, hid, clock, log);
    const auto micBinding = MicBinding::Load(models.micLibrary.loader, log);
    ASSERT_TRUE(micBinding->Ready());
    Mk470Microphone mic(*micBinding, log);
    models.headsetModel->SetRegister(0x0C, 10);
    models.micModel.SetRegister(0x0B, 100);
    ASSERT_GE(models.Skew(), 80);
    DevicePair pair(headset, mic);
    pair.effect = LightingEffect::ColourCycle;
    FrameSync sync(pair, objects, clock, log);
    sync.SetPaused(true);
    const auto start = Steady::now();
    sync.Start();
    for (int i = 0; i < 300 && models.MicFrameWrites() < 1; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(models.MicFrameWrites(), 1) << "the first pass aligned at once";
    // A while later both counters, each running on its own, still show the
    // same frame give or take the one in progress.
    std::this_thread::sleep_for(400ms);
    EXPECT_LE(models.Skew(), 1);

    // Another handle on the same name wakes it: the event is shared memory.
    auto event = objects.OpenEvent(FrameSync::kEventName);
    ASSERT_TRUE(event);
    event->Set();
    for (int i = 0; i < 400 && sync.PassCount() < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(sync.PassCount(), 2u);
    EXPECT_GE(Steady::now() - start, 2000ms) << "the pause between passes came first";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sync.PassCount(), 2u) << "paused: parked without a time-out";

    EXPECT_TRUE(sync.Stop(3000ms));
    EXPECT_FALSE(sync.Running());
}

// Unplugged while the frame-sync thread is inside a read of it: the headset
// is released only after the pass has left it, never under its feet.
TEST(FrameSyncRealTime, HeadsetDismissedWhileAPassReadsItIsReleasedAfterThePass) {
    SteadyClock clock;
    RecordingDebugLog log;
    PosixNamedObjects objects(Tag("dismissal"));
    PosixNamedObjects serviceSide(Tag("dismissal"));
    FakeServiceSide service(serviceSide);
    DeviceModels models(clock);
    auto gate = std::make_shared<GatedHeadset>(models.headsetModel);
    sim::InProcessHidHost host;
    host.Add(gate);
    HidControl hid(host, log);
    BoundDeviceConnections links(DeviceConnectionParts{hid, clock, log, &models.micLibrary.loader});
    ScriptedDeviceTree tree;
    JournaledRegistry registry;
    SettingsStore store(registry);
    RecordingNotifier notifier;
    RecordingHost window;
    LightingModel model(LightingModelDeps{tree, links, store, objects, clock, log, notifier, window});
    ASSERT_TRUE(model.CreateHandshakeEvents());
    tree.Add(kGen2Id);
    model.DiscoverDevices();
    model.OnEffectChoice(EffectChoice::Breathing);
    model.OnApply();  // the effect the frame-sync pass follows
    ASSERT_TRUE(notifier.notices.empty());

    gate->Arm();
    tree.Add(kMicId);
    model.DiscoverDevices();  // the pair: the thread starts with a pass
    ASSERT_TRUE(gate->WaitHeld(3000ms)) << "the pass is reading the headset";

    std::thread opener([&] {
        std::this_thread::sleep_for(200ms);
        gate->Open();
    });
    tree.Clear();
    tree.Add(kMicId);
    model.DiscoverDevices();
    EXPECT_TRUE(gate->Opened()) << "the dismissal waited for the pass";
    EXPECT_FALSE(model.Connected(DeviceFamily::Gen2));
    EXPECT_TRUE(log.Contains("Dismiss Gen2!!!!!!!!!\n"));
    opener.join();
    model.EndDeviceConnections(EndReason::WindowClose);
}

class HandshakeRealTime : public ::testing::Test {
protected:
    void MakeModel() {
        model = std::make_unique<LightingModel>(
            LightingModelDeps{tree, links, store, objects, clock, log, notifier, host});
        ASSERT_TRUE(model->CreateHandshakeEvents());
        tree.Add(kGen2Id);
        model->DiscoverDevices();
        model->OnEffectChoice(EffectChoice::Breathing);
        model->SetColour({1, 2, 3});
    }
    SteadyClock clock;
    RecordingDebugLog log;
    PosixNamedObjects objects{Tag("handshake")};
    ScriptedDeviceTree tree;
    FakeDeviceConnections links{clock};
    JournaledRegistry registry;
    SettingsStore store{registry};
    RecordingNotifier notifier;
    RecordingHost host;
    std::unique_ptr<LightingModel> model;
};

TEST_F(HandshakeRealTime, ServiceOnItsOwnHandlesReleasesTheDevices) {
    PosixNamedObjects serviceSide(Tag("handshake"));
    FakeServiceSide service(serviceSide);
    MakeModel();
    for (int i = 0; i < 200 && service.Answers() < 1; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(service.Answers(), 1) << "the service answered the connection's wake-up";
    links.gen2.ClearOps();
    model->OnApply();
    EXPECT_FALSE(log.Contains("\nm_hLEDFinishedEvent - TimeOut\n"));
    EXPECT_EQ(links.gen2.Ops().back(), "effect 1 1,2,3");
    EXPECT_EQ(service.Answers(), 2);
    auto finish = objects.OpenEvent(kFinishEvent);
    ASSERT_TRUE(finish);
    EXPECT_EQ(finish->Wait(0ms), WaitResult::Timeout) << "reset after the write";
}

TEST_F(HandshakeRealTime, NobodyAnswersWithin3000ms) {
    MakeModel();
    links.gen2.ClearOps();
    const auto start = Steady::now();
    model->OnApply();
    const auto took = Steady::now() - start;
    EXPECT_TRUE(log.Contains("\nm_hLEDFinishedEvent - TimeOut\n"));
    EXPECT_GE(took, 3100ms);
    EXPECT_EQ(links.gen2.Ops().back(), "effect 1 1,2,3");
}

}  // namespace
}  // namespace ovra::test
