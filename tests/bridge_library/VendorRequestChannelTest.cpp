// The vendor-request channel's chip memory access against the bridge-chip
// model: a read longer than one request may carry is split into pieces of
// 4096 bytes, each addressed where it starts (address bits above 16 in
// wValue), with the progress told per piece.

#include <gtest/gtest.h>

#include <vector>

#include "bridge_library/VendorRequestChannel.h"
#include "tests/support/bridge_library/ModelTestBed.h"

namespace ovra::brx::test {
namespace {

TEST(VendorRequestChannelTest, AMemoryReadAbove4096BytesGoesOutInPiecesOf4096) {
    ModelTestBed bed;
    ModelDevice& device = bed.AddDevice(0x1876);
    for (std::uint32_t a = 0; a < 10000; ++a) device.model.SetMemory(0xF800 + a, static_cast<std::uint8_t>(a * 7));
    CamLocation location;
    ASSERT_TRUE(bed.requests.OpenDevice(UsbDeviceLocation{1, device.address, {}}, 0, &location.context).ok);
    BrxLog log(bed.log);
    VendorRequestChannel channel(bed.requests, location, log);

    std::vector<std::uint8_t> bytes(10000);
    std::vector<std::uint32_t> progress;
    auto onPiece = [](void* user, std::uint32_t done) { static_cast<std::vector<std::uint32_t>*>(user)->push_back(done); };
    ASSERT_EQ(channel.ReadMem(0xF800, bytes, onPiece, &progress), 0u);

    struct Piece {
        std::uint16_t wValue, wIndex, wLength;
    };
    const std::vector<Piece> expected = {{0x0000, 0xF800, 4096}, {0x0100, 0x0800, 4096}, {0x0100, 0x1800, 1808}};
    ASSERT_EQ(bed.requests.journal.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& s = bed.requests.journal[i].setup;
        EXPECT_EQ(s.bmRequestType, 0xC0) << i;
        EXPECT_EQ(s.bRequest, 0x25) << i;
        EXPECT_EQ(s.wValue, expected[i].wValue) << i;
        EXPECT_EQ(s.wIndex, expected[i].wIndex) << i;
        EXPECT_EQ(s.wLength, expected[i].wLength) << i;
    }
    EXPECT_EQ(progress, std::vector<std::uint32_t>({4096, 4096, 1808}));
    for (std::uint32_t a = 0; a < 10000; ++a) ASSERT_EQ(bytes[a], static_cast<std::uint8_t>(a * 7)) << a;
}

}  // namespace
}  // namespace ovra::brx::test
