// The extension-unit channel on its own: command blocks, data pieces, the
// cross-process lock and the error report.
#include "bridge_library/ExtUnitChannel.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/bridge_library/ModelTestBed.h"

namespace ovra::brx::test {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh bed holding one model device without the vendor channel. The device is
// opened through the model requests, and a channel is built on unit 6 that shares the bed's named
// mutexes and log.
class ExtUnitChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = &bed.AddDevice(0x1858, {.vendorChannel = false});
        UsbDeviceLocation where;
        where.deviceAddress = device->address;
        ASSERT_TRUE(bed.requests.OpenDevice(where, 0, &location.context).ok);
        channel = std::make_unique<ExtUnitChannel>(bed.requests, location, 6, bed.named, log);
    }
    // This returns a copy of the journal, so tests clear bed.requests.journal itself to restart
    // the count.
    std::vector<ModelRequests::Sent> Sent() const { return bed.requests.journal; }

    ModelTestBed bed;
    ModelDevice* device = nullptr;
    CamLocation location;
    BrxLog log{bed.log};
    std::unique_ptr<ExtUnitChannel> channel;
};

// Qualifying sends a command block with D0 in byte 1 and 8 in byte 4, then one more request.
// Changing only the last signature byte from 0 to 1 makes it fail and logs the refusal.
TEST_F(ExtUnitChannelTest, QualifiesOnlyTheExactSignature) {
    EXPECT_TRUE(channel->DevQualify());
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[0].out, (std::vector<std::uint8_t>{0x00, 0xD0, 0, 0, 8, 0, 0, 0}));
    const std::array<std::uint8_t, 8> other{'V', 'E', 'L', 'T', 'R', 'I', 'X', 1};
    device->model.SetStatusSignature(other);
    EXPECT_FALSE(channel->DevQualify());
    EXPECT_TRUE(bed.log.Contains("Not veltrix device\r\n"));
}

// The command block carries 82, the address 0x1234 little-endian in bytes 2 and 3, and the length
// 13. The data then goes in 8-byte pieces, 8 then 5, with the last padded by three zeros. Byte 13
// lands at 0x1234 + 12.
TEST_F(ExtUnitChannelTest, WritesPadTheLastPieceAndSplitLongTransfers) {
    std::vector<std::uint8_t> thirteen(13);
    for (std::size_t i = 0; i < thirteen.size(); ++i) thirteen[i] = static_cast<std::uint8_t>(i + 1);
    EXPECT_EQ(channel->WriteMem(0x1234, thirteen, nullptr, nullptr), 0u);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].out, (std::vector<std::uint8_t>{0x00, 0x82, 0x34, 0x12, 13, 0, 0, 0}));
    EXPECT_EQ(sent[1].out, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(sent[2].out, (std::vector<std::uint8_t>{9, 10, 11, 12, 13, 0, 0, 0}));
    EXPECT_EQ(device->model.Memory(0x1234 + 12), 13);

    bed.requests.journal.clear();
    // A 0x10000-byte read is sent as two commands of 0x8000 bytes each, at addresses 0 and 0x8000,
    // with the length in bytes 4 and 5. The progress callback adds up to the whole size.
    std::vector<std::uint8_t> big(0x10000);
    std::uint32_t progressBytes = 0;
    EXPECT_EQ(channel->ReadMem(0, big,
                               [](void* user, std::uint32_t n) { *static_cast<std::uint32_t*>(user) += n; },
                               &progressBytes),
              0u);
    EXPECT_EQ(progressBytes, 0x10000u);
    std::vector<std::vector<std::uint8_t>> blocks;
    for (const auto& s : Sent())
        if (!s.out.empty()) blocks.push_back(s.out);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], (std::vector<std::uint8_t>{0x00, 0xC2, 0x00, 0x00, 0x00, 0x80, 0, 0}));
    EXPECT_EQ(blocks[1], (std::vector<std::uint8_t>{0x00, 0xC2, 0x00, 0x80, 0x00, 0x80, 0, 0}));
    EXPECT_EQ(device->model.Interleaves(), 0u);
    EXPECT_EQ(channel->ReadMem(0, {}, nullptr, nullptr), 0u);  // nothing to move, nothing sent
    // Two command blocks plus 0x10000 / 8 = 8192 data reads with empty out. The empty read before
    // this line added nothing to the count.
    EXPECT_EQ(Sent().size(), 2u + 0x10000u / 8);
}

// A stall fails the command step. Error 31 is returned as the HRESULT 8007001f and logged with the
// device's status name.
TEST_F(ExtUnitChannelTest, AFailedStepIsReportedWithTheDeviceStatus) {
    device->model.InjectFault(sim::TransferFault::Stall);
    const std::array<std::uint8_t, 16> packet{};
    const std::uint32_t code = channel->I2CSuperWrite(0xA4, 8, packet);
    EXPECT_EQ(code, HresultFromError(kErrorGenFailure));
    EXPECT_TRUE(bed.log.Contains("SetCmd failed 31\r\n"));
    EXPECT_TRUE(bed.log.Contains("I2CSuperWrite error 8007001f, VCMD_STS_CMD\r\n"));
    // The report clears the device's status with FF 00 ... 00.
    EXPECT_EQ(Sent().back().out, (std::vector<std::uint8_t>{0xFF, 0, 0, 0, 0, 0, 0, 0}));

    // A slave that does not answer fails the data phase; the line names the
    // slave plus the bytes moved, and the status the bridge reports.
    device->headset.SetNak(true);
    std::array<std::uint8_t, 20> read{};
    EXPECT_NE(channel->I2CSuperRead(0xA4, 4, read), 0u);
    EXPECT_TRUE(bed.log.Contains("I2CSuperRead GetData SlaveAddr=0xA4 error 8007001f, VCMD_STS_ERR_DIR\r\n"));
}

// Codes without a defined name get the fallback text, which, unlike the named ones, ends in a
// newline.
TEST_F(ExtUnitChannelTest, StatusNamesIncludeTheUndefinedOnes) {
    EXPECT_STREQ(ExtUnitStatusName(0x05), "VCMD_STS_ERR_LEN");
    EXPECT_STREQ(ExtUnitStatusName(0xFE), "VCMD_STS_RET_NO_ERR");
    EXPECT_STREQ(ExtUnitStatusName(0x0A), "Undefined ExtUnit error code\n");
}

TEST_F(ExtUnitChannelTest, ALockHeldElsewhereTimesTheOperationOut) {
    // The product waits 10 s; this channel waits 50 ms, same path.
    channel = std::make_unique<ExtUnitChannel>(bed.requests, location, 6, bed.named, log, 50ms);
    // Another handle to the same named mutex is locked on a thread that exits without unlocking
    // it.
    auto other = bed.named.CreateMutex(kOperateLockName, false, nullptr);
    std::thread holder([&] { ASSERT_EQ(other->Lock(0ms), WaitResult::Signaled); });
    holder.join();  // the lock now belongs to a thread that is gone but never released it
    const std::array<std::uint8_t, 16> packet{};
    // The timed-out operation returns 1 rather than an HRESULT, sends nothing, and later
    // operations such as DevQualify keep failing while the lock stays held.
    EXPECT_EQ(channel->I2CSuperWrite(0xA4, 8, packet), 1u);
    EXPECT_TRUE(bed.log.Contains("CExtUnitBase::I2CSuperWrite wait time out\r\n"));
    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(channel->DevQualify());
}

// An abandoned lock fails the operation that sees it, returning 1 and logging WAIT_ABANDONED. The
// next call gets the lock and succeeds with 0.
TEST_F(ExtUnitChannelTest, AnAbandonedLockStopsOneOperationOnly) {
    auto other = bed.named.CreateMutex(kOperateLockName, false, nullptr);
    ASSERT_EQ(other->Lock(0ms), WaitResult::Signaled);
    bed.named.AbandonMutex(kOperateLockName);
    const std::array<std::uint8_t, 16> packet{};
    EXPECT_EQ(channel->I2CSuperWrite(0xA4, 8, packet), 1u);
    EXPECT_TRUE(bed.log.Contains("CExtUnitBase::I2CSuperWrite : WAIT_ABANDONED\r\n"));
    EXPECT_EQ(channel->I2CSuperWrite(0xA4, 8, packet), 0u);
}

}  // namespace
}  // namespace ovra::brx::test
