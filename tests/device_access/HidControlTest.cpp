/*
 * Checks how HidControl opens, reads from, writes to and closes a HID device, using an in-process
 * host of headset models on a manual clock. It also uses a hand-made device and enumerator to
 * check the read buffer size. Each fixture test goes through a fresh HidControl over the host.
 * Through the host the test counts open handles and denies access to nodes. Through each model it
 * reads memory and injects faults. Time passes only through the ManualClock, so the write bounds
 * can be checked exactly as sums of slept time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "device_access/HidControl.h"
#include "platform/fake/ManualClock.h"
#include "platform/fake/RecordingDebugLog.h"
#include "sim/hid/Gen2HeadsetModel.h"
#include "sim/hid/InProcessHidHost.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;

// Members are built in the order written and destroyed in reverse, so the HidControl goes before
// the host and clock it uses.
class HidControlTest : public ::testing::Test {
protected:
    // The model shares the fixture clock, so its timing follows the ManualClock. It is returned so
    // a test can inspect its memory or inject faults.
    std::shared_ptr<sim::Gen2HeadsetModel> AddHeadset(sim::Gen2HeadsetConfig config) {
        auto model = std::make_shared<sim::Gen2HeadsetModel>(std::move(config), clock);
        host.Add(model);
        return model;
    }
    // A 16-byte output report whose byte 4 lands at model memory 0x10, as the first test checks
    // with 0xAB.
    static std::vector<std::uint8_t> Report(std::uint8_t value) {
        return {0x01, 0x00, 0x10, 0x01, value, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    }

    ManualClock clock;
    sim::InProcessHidHost host{&clock};
    RecordingDebugLog log;
    HidControl hid{host, log};
};

// The Entry model is added first and gets sim-hidraw0. It is skipped because the open asks for
// 0x1855, so the first Gen2 model, sim-hidraw1, is chosen. The failed second open also releases
// the device that was open, leaving zero handles.
TEST_F(HidControlTest, OpensFirstMatchWithTwoHandles) {
    AddHeadset(sim::Gen2EntryConfig());
    auto first = AddHeadset(sim::Gen2Config());
    auto second = AddHeadset(sim::Gen2Config());
    ASSERT_TRUE(hid.OpenDevice(0x0B05, 0x1855));
    EXPECT_EQ(hid.DeviceInfo()->node, "sim-hidraw1");
    EXPECT_EQ(host.OpenHandles(), 2u);
    EXPECT_TRUE(hid.WriteOutputReport(Report(0xAB)));
    EXPECT_EQ(first->Memory()[0x10], 0xAB);
    EXPECT_EQ(second->Memory()[0x10], 0x00);
    EXPECT_FALSE(hid.OpenDevice(0x0B05, 0x1858)) << "no such device";
    EXPECT_EQ(host.OpenHandles(), 0u) << "a failed open leaves nothing open";
}

// The denied node is skipped with exactly one log line, which names the node and a udev rule.
TEST_F(HidControlTest, SkipsANodeItMayNotOpenAndSaysWhy) {
    AddHeadset(sim::Gen2Config());
    AddHeadset(sim::Gen2Config());
    host.DenyAccess("sim-hidraw0");
    ASSERT_TRUE(hid.OpenDevice(0x0B05, 0x1855));
    EXPECT_EQ(hid.DeviceInfo()->node, "sim-hidraw1");
    ASSERT_EQ(log.Texts().size(), 1u);
    EXPECT_NE(log.Texts()[0].find("sim-hidraw0"), std::string::npos);
    EXPECT_NE(log.Texts()[0].find("udev rule"), std::string::npos);
}

// Two rounds show that a close fully resets: the reader can start again, and writes after the
// close fail.
TEST_F(HidControlTest, OpenCloseOpenRestartsTheReadThread) {
    AddHeadset(sim::Gen2Config());
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(hid.OpenDevice(0x0B05, 0x1855));
        EXPECT_TRUE(hid.StartReadThread());
        EXPECT_FALSE(hid.StartReadThread()) << "one reader per open device";
        EXPECT_TRUE(hid.WriteOutputReport(Report(0x01)));
        EXPECT_TRUE(hid.CloseDevice());  // joins the reader: it must end promptly
        EXPECT_FALSE(hid.ReadThreadRunning());
        EXPECT_EQ(host.OpenHandles(), 0u);
        EXPECT_FALSE(hid.WriteOutputReport(Report(0x01)));
    }
}

// The bound is 500 ms per write. A stalled write and an unplugged write each cost that much slept
// time, and the third write on the gone device adds nothing.
TEST_F(HidControlTest, StalledOrUnpluggedWriteFailsWithinTheBound) {
    auto model = AddHeadset(sim::Gen2Config());
    ASSERT_TRUE(hid.OpenDevice(0x0B05, 0x1855));
    ASSERT_TRUE(hid.StartReadThread());
    model->InjectOutputFault(sim::ModelAction::NoAnswer);
    EXPECT_FALSE(hid.WriteOutputReport(Report(0x01)));
    EXPECT_EQ(clock.TotalSlept(), 500ms);
    model->InjectOutputFault(sim::ModelAction::Unplug);
    EXPECT_FALSE(hid.WriteOutputReport(Report(0x01)));
    EXPECT_EQ(clock.TotalSlept(), 1000ms);
    EXPECT_FALSE(hid.WriteOutputReport(Report(0x01)));
    EXPECT_EQ(clock.TotalSlept(), 1000ms) << "a gone device fails at once";
    EXPECT_TRUE(hid.CloseDevice());
}

// A device whose descriptor declares a huge input report: the reader must
// never ask for more than its buffer holds.
class HugeReportDevice final : public HidDevice {
public:
    // Info and Capabilities return fixed members, so the enumerator's match and the declared
    // report length never change.
    const HidDeviceInfo& Info() const override { return info_; }
    const HidCapabilities& Capabilities() const override { return caps_; }
    HidStatus WriteOutputReport(std::span<const std::uint8_t>, std::chrono::milliseconds) override {
        return HidStatus::Ok;
    }
    HidStatus GetInputReport(std::span<std::uint8_t>, std::size_t&) override { return HidStatus::Ok; }
    // Records the largest buffer it is handed and fills all of it. The first two calls return at
    // once, and the third waits until CancelReads, which lets the test stop at a known count.
    HidStatus ReadInputReport(std::span<std::uint8_t> buffer, std::size_t& length,
                              std::chrono::milliseconds) override {
        std::unique_lock lock(mutex_);
        // A max kept by load then store; only the single reader thread calls this.
        largestRead = std::max(largestRead.load(), buffer.size());
        // Fill as much as asked: an unbounded request would overrun.
        std::fill(buffer.begin(), buffer.end(), 0xEE);
        length = buffer.size();
        ++reads;
        // reads is bumped before the wait, so reads reaching 3 means the third call is already
        // blocked here.
        wake_.wait(lock, [&] { return cancelled_ || reads < 3; });
        return cancelled_ ? HidStatus::Interrupted : HidStatus::Ok;
    }
    HidStatus RunSequence(HidSequence sequence, std::chrono::milliseconds writeTimeout,
                            Clock& clock) override {
        // Uses the shared inline sequence runner, so only reading differs from a normal device.
        return RunSequenceInline(*this, sequence, writeTimeout, clock);
    }
    // Sets the flag under the same mutex the reader waits on, so a wake that comes just before the
    // wait cannot be lost. The blocked read then returns Interrupted.
    void CancelReads() override {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        wake_.notify_all();
    }
    // These are static, so they count across every instance and are never reset; only the one test
    // below creates this device.
    static inline std::atomic<std::size_t> largestRead{0};
    static inline std::atomic<int> reads{0};

private:
    HidDeviceInfo info_{"fake0", "fake", 0x0B05, 0x1855};
    // The declared input length of 4096 is far above kReadBufferSize, which is what forces
    // HidControl to cap the read size.
    HidCapabilities caps_{4096, 16, 0, true};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
};

class HugeReportEnumerator final : public HidEnumerator {
public:
    // One device that matches the ids the test opens; Open always succeeds with a new device.
    std::vector<HidDeviceInfo> Enumerate() override { return {{"fake0", "fake", 0x0B05, 0x1855}}; }
    std::unique_ptr<HidDevice> Open(const HidDeviceInfo&, HidStatus& status) override {
        status = HidStatus::Ok;
        return std::make_unique<HugeReportDevice>();
    }
};

// CloseDevice must cancel the third, blocked read. Only the two reads that returned Ok are counted
// as drained, and no request ever exceeded the buffer.
TEST(HidControlReadThread, ReadSizeIsBoundedToTheBuffer) {
    HugeReportEnumerator enumerator;
    RecordingDebugLog log;
    HidControl hid(enumerator, log);
    ASSERT_TRUE(hid.OpenDevice(0x0B05, 0x1855));
    EXPECT_EQ(hid.Capabilities().inputReportByteLength, 4096);
    EXPECT_EQ(hid.ReadSize(), HidControl::kReadBufferSize);
    ASSERT_TRUE(hid.StartReadThread());
    while (HugeReportDevice::reads < 3) std::this_thread::yield();
    EXPECT_TRUE(hid.CloseDevice());
    EXPECT_EQ(HugeReportDevice::largestRead, HidControl::kReadBufferSize);
    EXPECT_EQ(hid.ReportsDrained(), 2u);
}

}  // namespace
}  // namespace ovra
