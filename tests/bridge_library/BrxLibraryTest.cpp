// The exports' behaviour against in-process bridge-chip models.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/bridge_library/ModelTestBed.h"

namespace ovra::brx::test {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kPlainPid = 0x1858;
constexpr unsigned kEnePid = 0x1876;
// The headset's I2C address as the library calls take it; the vendor-channel tests expect 0x0052
// in wValue, and the extension-unit command block carries 0xA4 itself.
constexpr int kHeadset = 0xA4;

// Each test gets a fresh ModelTestBed. Tests that need other device options, or a library in a
// separate state, build a local bed of their own.
class BrxLibraryTest : public ::testing::Test {
protected:
    BrxLibrary& Lib() { return bed.Library(); }
    // A failed Initialize is recorded as a test failure, but the open is still tried. The result
    // is OpenPid's handle, 0 when nothing opened.
    int InitAndOpen(unsigned pid) {
        EXPECT_EQ(Lib().Initialize(0, 0), 1);
        return Lib().OpenPid(pid);
    }
    // Copies the request journal from index `from` to its end. Tests read journal.size() just
    // before a call, so the copy holds exactly that call's requests. `from` must not exceed the
    // journal's size.
    std::vector<ModelRequests::Sent> SentSince(std::size_t from) const {
        return {bed.requests.journal.begin() + static_cast<std::ptrdiff_t>(from), bed.requests.journal.end()};
    }
    ModelTestBed bed;
};

TEST_F(BrxLibraryTest, OpenPidPicksTheDeviceByProductAndKeepsIt) {
    bed.AddDevice(kPlainPid);
    bed.AddDevice(kEnePid);
    const int handle = InitAndOpen(kEnePid);
    // Index 1 follows the order of the AddDevice calls, the same index Open(1) answers in
    // OpenByIndexWithinTheList, so the plain device added first was passed over.
    EXPECT_EQ(handle, static_cast<int>(bed.functions[1]));
    // The non-matching device was opened, qualified and closed again.
    EXPECT_EQ(bed.requests.OpenContexts(), 1u);

    // While a device is open, any open answers the same handle and touches nothing.
    const std::size_t before = bed.requests.journal.size();
    EXPECT_EQ(Lib().OpenPid(kPlainPid), handle);
    EXPECT_EQ(Lib().Open(0), handle);
    // An unchanged journal size proves the repeated opens sent no request at all.
    EXPECT_EQ(bed.requests.journal.size(), before);

    EXPECT_EQ(Lib().Close(), 1);
    EXPECT_EQ(bed.requests.OpenContexts(), 0u);
    EXPECT_EQ(Lib().Close(), 1);  // nothing open: still 1
    // After Close no device is held, so an unknown product id fails and leaves no context open.
    EXPECT_EQ(Lib().OpenPid(0x9999), 0);
    EXPECT_EQ(bed.requests.OpenContexts(), 0u);
}

TEST_F(BrxLibraryTest, OpenByIndexWithinTheList) {
    EXPECT_EQ(Lib().Initialize(0, 0), 1);
    EXPECT_EQ(Lib().Open(0), 0);  // empty list
    bed.AddDevice(kPlainPid);
    bed.AddDevice(kEnePid);
    EXPECT_EQ(Lib().Open(2), 0);  // index == count
    // Open counts the devices from 0 in the order they were added.
    EXPECT_EQ(Lib().Open(1), static_cast<int>(bed.functions[1]));
}

// Each case runs on its own ModelTestBed, so one rejected device leaves nothing behind for the
// next case. Every case expects a 0 handle, no open context and no device held.
TEST_F(BrxLibraryTest, DevicesThatDoNotQualifyAreClosedAgain) {
    struct Case {
        const char* name;
        int openMode;
        ModelTestBed::Options options;
        bool badSignature;
    };
    const Case cases[] = {
        {"open mode other than 0", 1, {}, false},
        {"no extension unit", 0, {.extensionUnit = false}, false},
        {"signature with a nonzero last byte", 0, {}, true},
    };
    for (const Case& c : cases) {
        ModelTestBed local;
        ModelDevice& device = local.AddDevice(kEnePid, c.options);
        if (c.badSignature) {
            // All eight bytes are letters, so the last byte is nonzero, which is the condition the
            // case name gives for rejection.
            const std::array<std::uint8_t, 8> text{'V', 'E', 'L', 'T', 'R', 'I', 'X', 'S'};
            device.model.SetStatusSignature(text);
        }
        ASSERT_EQ(local.Library().Initialize(0, c.openMode), 1);
        EXPECT_EQ(local.Library().OpenPid(kEnePid), 0) << c.name;
        EXPECT_EQ(local.requests.OpenContexts(), 0u) << c.name;
        EXPECT_FALSE(local.Library().HasOpenDevice()) << c.name;
    }
}

// Requests to the audio-control interface (the extension unit's) need the
// interface claimed, which the sound driver holds while the headset is the
// user's sound card: an open sends them only where nothing else reaches the
// bridge.
std::size_t InterfaceRequests(const std::vector<sim::SetupPacket>& requests) {
    // Counts setup packets whose recipient field, the low five bits of bmRequestType, is 1
    // (interface), as USB defines it. For example 0x21 counts, while 0x40 and 0xC0 do not.
    std::size_t n = 0;
    for (const auto& r : requests) n += (r.bmRequestType & 0x1F) == 0x01 ? 1 : 0;
    return n;
}

TEST_F(BrxLibraryTest, ABridgeWithTheVendorChannelQualifiesFromItsStatusBlock) {
    struct Case {
        const char* name;
        bool vendorChannel;
        std::size_t interfaceRequests;  // the qualify command and its answer, or none
    };
    // A bridge with the vendor channel must qualify without any interface request; one with only
    // the extension unit must qualify with exactly two.
    for (const Case c : {Case{"vendor channel", true, 0}, Case{"extension unit only", false, 2}}) {
        ModelTestBed local;
        ModelDevice& device = local.AddDevice(kEnePid, {.vendorChannel = c.vendorChannel});
        ASSERT_EQ(local.Library().Initialize(0, 0), 1);
        EXPECT_NE(local.Library().OpenPid(kEnePid), 0) << c.name;
        EXPECT_EQ(InterfaceRequests(device.model.Requests()), c.interfaceRequests) << c.name;
        // Neither kind of bridge may log the rejection line.
        EXPECT_FALSE(local.log.Contains("Not veltrix device\r\n")) << c.name;
    }
}

TEST_F(BrxLibraryTest, OpenPidLetsAnotherProductGoBeforeQualifyingIt) {
    ModelDevice& other = bed.AddDevice(kPlainPid, {.vendorChannel = false});
    ModelDevice& wanted = bed.AddDevice(kEnePid, {.vendorChannel = false});
    EXPECT_EQ(InitAndOpen(kEnePid), static_cast<int>(bed.functions[1]));
    // No interface request reached the other product, so it was let go before the qualify command.
    // Only the wanted device's context stays open.
    EXPECT_EQ(InterfaceRequests(other.model.Requests()), 0u);
    EXPECT_EQ(InterfaceRequests(wanted.model.Requests()), 2u);
    EXPECT_EQ(bed.requests.OpenContexts(), 1u);
}

TEST_F(BrxLibraryTest, WithoutTheProxyChannelNothingOpens) {
    bed.AddDevice(kEnePid);
    // With session.succeed false Initialize fails. With channelOpen false the open fails too, and
    // its log line names the first function entry.
    bed.session.succeed = false;
    EXPECT_EQ(Lib().Initialize(0, 0), 0);
    bed.requests.channelOpen = false;
    EXPECT_EQ(Lib().OpenPid(kEnePid), 0);
    // The entry is formatted with %08X, so a value of 0x1A would read 0000001A in the expected
    // line.
    EXPECT_TRUE(bed.log.Contains("KvProxy_Open failed 3, device handle : " +
                                 [&] { char t[16]; std::snprintf(t, sizeof t, "%08X", bed.functions[0]); return std::string(t); }() +
                                 "\r\n"));
}

TEST_F(BrxLibraryTest, AFailedInitialisationIsTriedAgainOnLaterOpensButNotForEver) {
    bed.AddDevice(kEnePid);
    bed.session.succeed = false;  // the proxy is slow to come up at log-on
    bed.requests.channelOpen = false;
    EXPECT_EQ(Lib().Initialize(0, 0), 0);
    EXPECT_EQ(Lib().OpenPid(kEnePid), 0u);
    // One try from Initialize and one more from this open make two.
    EXPECT_EQ(bed.session.initializations, 2);

    bed.session.succeed = true;  // ... and serves by the next open
    bed.requests.channelOpen = true;
    EXPECT_NE(Lib().OpenPid(kEnePid), 0u);
    // The third try succeeds and the open goes through.
    EXPECT_EQ(bed.session.initializations, 3);
    EXPECT_EQ(Lib().Close(), 1);
    EXPECT_NE(Lib().OpenPid(kEnePid), 0u);  // initialised now: no more tries
    EXPECT_EQ(bed.session.initializations, 3);

    // A proxy that never comes costs a bounded number of tries, and none
    // after the caller gave the library up.
    ModelTestBed never;
    never.AddDevice(kEnePid);
    never.session.succeed = false;
    never.requests.channelOpen = false;
    EXPECT_EQ(never.Library().Initialize(0, 0), 0);
    for (int open = 0; open < 10; ++open) EXPECT_EQ(never.Library().OpenPid(kEnePid), 0u);
    // Ten failing opens add only kInitialiseRetries tries to Initialize's first one, however many
    // opens follow.
    EXPECT_EQ(never.session.initializations, 1 + BrxLibrary::kInitialiseRetries);
    ModelTestBed released;
    released.session.succeed = false;
    EXPECT_EQ(released.Library().Initialize(0, 0), 0);
    EXPECT_EQ(released.Library().UnInitialize(), 1);
    EXPECT_EQ(released.Library().OpenPid(kEnePid), 0u);
    // After UnInitialize an open makes no try at all: the count stays at Initialize's single one.
    EXPECT_EQ(released.session.initializations, 1);
}

TEST_F(BrxLibraryTest, InitializeTwiceIsFine) {
    EXPECT_EQ(Lib().Initialize(0, 0), 1);
    EXPECT_EQ(Lib().Initialize(0, 0), 1);
    EXPECT_EQ(Lib().UnInitialize(), 1);
    // Two Initialize calls need only one UnInitialize to close the session.
    EXPECT_FALSE(bed.session.open);
}

TEST_F(BrxLibraryTest, VendorChannelSuperWriteIsOneRequestInItsWireFormat) {
    ModelDevice& device = bed.AddDevice(kEnePid);
    ASSERT_NE(InitAndOpen(kEnePid), 0);
    const std::size_t from = bed.requests.journal.size();
    const std::array<std::uint8_t, 2> data{0x11, 0x22};
    EXPECT_EQ(Lib().WriteSuperRegister(kHeadset, 2, 1, 0x00, 2, data.data()), 1);
    const auto sent = SentSince(from);
    ASSERT_EQ(sent.size(), 1u);
    // The single request carries the sub-address byte and then the data, so wLength is the data
    // size plus one: 2 + 1 = 3.
    EXPECT_EQ(sent[0].setup.bmRequestType, 0x40);
    EXPECT_EQ(sent[0].setup.bRequest, 0x3E);
    EXPECT_EQ(sent[0].setup.wValue, 0x0052);
    EXPECT_EQ(sent[0].setup.wIndex, 0x0200);
    EXPECT_EQ(sent[0].setup.wLength, 3);
    EXPECT_EQ(sent[0].out, (std::vector<std::uint8_t>{0x00, 0x11, 0x22}));
    // The headset's register file receives only the data bytes, without the leading sub-address.
    ASSERT_EQ(device.headset.Writes().size(), 1u);
    EXPECT_EQ(device.headset.Writes()[0].data, (std::vector<std::uint8_t>{0x11, 0x22}));
}

TEST_F(BrxLibraryTest, VendorChannelSuperReadSendsAddressThenReads) {
    ModelDevice& device = bed.AddDevice(kEnePid);
    device.headset.Set(0x81, 0x5A);
    ASSERT_NE(InitAndOpen(kEnePid), 0);
    const std::size_t from = bed.requests.journal.size();
    // The buffer is seeded with 0xEE, so the check below fails if the read leaves it untouched.
    std::array<std::uint8_t, 1> answer{0xEE};
    EXPECT_EQ(Lib().ReadSuperRegister(kHeadset, 2, 1, 0x81, 1, answer.data()), 1);
    EXPECT_EQ(answer[0], 0x5A);
    const auto sent = SentSince(from);
    // The read takes two requests with the same bRequest, wValue and wIndex: an out request
    // carrying the sub-address 0x81 and a zero byte, then an in request (0xC0). Both have wLength
    // 2 although only one byte is asked for.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].setup.bmRequestType, 0x40);
    EXPECT_EQ(sent[0].out, (std::vector<std::uint8_t>{0x81, 0x00}));
    EXPECT_EQ(sent[1].setup.bmRequestType, 0xC0);
    for (const auto& s : sent) {
        EXPECT_EQ(s.setup.bRequest, 0x3D);
        EXPECT_EQ(s.setup.wValue, 0x0052);
        EXPECT_EQ(s.setup.wIndex, 0x0100);
        EXPECT_EQ(s.setup.wLength, 2);
    }
}

TEST_F(BrxLibraryTest, ExtensionUnitChannelCarriesTheWholePacket) {
    ModelDevice& device = bed.AddDevice(kPlainPid, {.vendorChannel = false});
    ASSERT_NE(InitAndOpen(kPlainPid), 0);
    const std::size_t from = bed.requests.journal.size();
    const std::array<std::uint8_t, 2> data{0x11, 0x22};
    EXPECT_EQ(Lib().WriteSuperRegister(kHeadset, 2, 1, 0x81, 2, data.data()), 1);
    const auto sent = SentSince(from);
    ASSERT_EQ(sent.size(), 3u);  // command block, two data pieces
    EXPECT_EQ(sent[0].setup.bmRequestType, 0x21);
    // The command block and the data pieces go to different selectors in wValue's high byte (10,
    // then 11) on the entity in wIndex's high byte (6). Each piece is padded to eight bytes.
    EXPECT_EQ(sent[0].setup.wValue, 10 << 8);
    EXPECT_EQ(sent[0].setup.wIndex, 6 << 8);
    EXPECT_EQ(sent[0].out, (std::vector<std::uint8_t>{0x00, 0xB2, 0xA4, 0x00, 0x0A, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sent[1].setup.wValue, 11 << 8);
    EXPECT_EQ(sent[1].out, (std::vector<std::uint8_t>{0, 1, 0x81, 0, 0, 0, 0, 0}));
    // The two data bytes travel in a second eight-byte piece, after the piece that holds the
    // sub-address 0x81.
    EXPECT_EQ(sent[2].out, (std::vector<std::uint8_t>{0x11, 0x22, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(device.headset.Get(0x81), 0x11);
    EXPECT_EQ(device.headset.Get(0x82), 0x22);

    // The read on this channel sends no address: it reads where the last write left off.
    std::array<std::uint8_t, 2> back{};
    EXPECT_EQ(Lib().ReadSuperRegister(kHeadset, 2, 1, 0x81, 2, back.data()), 1);
    EXPECT_EQ(back, data);
    // The model saw no command block arrive while another command's data phase was still open.
    EXPECT_EQ(device.model.Interleaves(), 0u);
    // Without the vendor channel there is no customer control.
    EXPECT_EQ(Lib().CustomerControl(3), 0);
}

TEST_F(BrxLibraryTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
    bed.AddDevice(kEnePid);
    std::array<std::uint8_t, 64> buffer{};
    // No device open yet.
    EXPECT_EQ(Lib().WriteSuperRegister(kHeadset, 2, 1, 0, 1, buffer.data()), 0);
    // A null value pointer for a DSP read is refused even before any device is open.
    EXPECT_EQ(Lib().ReadDspRegister(kHeadset, 0, nullptr, 2), 0);
    ASSERT_NE(InitAndOpen(kEnePid), 0);
    const std::size_t from = bed.requests.journal.size();
    // 61 data bytes is one over the accepted 60, and the read is refused at the same count.
    EXPECT_EQ(Lib().WriteSuperRegister(kHeadset, 2, 1, 0, 61, buffer.data()), 0);
    EXPECT_EQ(Lib().ReadSuperRegister(kHeadset, 2, 1, 0, 61, buffer.data()), 0);
    // Counts 0 and 5 are refused while 4 is accepted below, so this argument must lie in 1..4.
    EXPECT_EQ(Lib().WriteSuperRegister(kHeadset, 2, 0, 0, 1, buffer.data()), 0);
    EXPECT_EQ(Lib().WriteSuperRegister(kHeadset, 2, 5, 0, 1, buffer.data()), 0);
    EXPECT_EQ(Lib().ReadSuperRegister(kHeadset, 2, 5, 0, 1, buffer.data()), 0);
    EXPECT_EQ(Lib().WriteSuperRegister(kHeadset, 2, 1, 0, 4, nullptr), 0);
    EXPECT_EQ(Lib().ReadDspRegister(kHeadset, 0, nullptr, 2), 0);
    // Width 5 is refused for DSP writes.
    EXPECT_EQ(Lib().WriteDspRegister(kHeadset, 0, 0, 5), 0);
    // The journal is unchanged, so every refusal above happened before any request was built.
    EXPECT_EQ(bed.requests.journal.size(), from);
    // The limits themselves are accepted: 60 data bytes, and none at all.
    EXPECT_EQ(Lib().WriteSuperRegister(kHeadset, 2, 1, 0, 60, buffer.data()), 1);
    EXPECT_EQ(Lib().WriteSuperRegister(kHeadset, 2, 4, 0, 0, buffer.data()), 1);
}

}  // namespace
}  // namespace ovra::brx::test

namespace ovra::brx::test {
namespace {

using namespace std::chrono_literals;

class BrxLibraryFlows : public ::testing::Test {
protected:
    BrxLibrary& Lib() { return bed.Library(); }
    ModelTestBed bed;
};

// What the bridge sees of one register write, one line per request, each
// with the milliseconds since the write began: chip memory reads and writes
// of the bus preparation ("R FFAF", "W FFAE 12") and the I2C transfer.
std::vector<std::string> Timeline(const std::vector<ModelRequests::Sent>& sent, std::size_t from,
                                  Clock::TimePoint start) {
    std::vector<std::string> lines;
    // Starting at `from` leaves out requests made before the write under test.
    for (std::size_t i = from; i < sent.size(); ++i) {
        const auto& s = sent[i].setup;
        // Times come from the bed's clock, relative to `start`, so a request made 560 ms in prints
        // as " 560".
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sent[i].at - start).count();
        char line[48];
        // Requests with bRequest 0x25 print as reads with wIndex as the address; 0x24 prints as a
        // write with the first out byte. Anything else prints its request type and request.
        if (s.bRequest == 0x25)
            std::snprintf(line, sizeof line, "%4lld R %04X", static_cast<long long>(ms), s.wIndex);
        else if (s.bRequest == 0x24)
            std::snprintf(line, sizeof line, "%4lld W %04X %02X", static_cast<long long>(ms), s.wIndex, sent[i].out.at(0));
        else
            std::snprintf(line, sizeof line, "%4lld request %02X/%02X", static_cast<long long>(ms), s.bmRequestType,
                          s.bRequest);
        lines.push_back(line);
    }
    return lines;
}

TEST_F(BrxLibraryFlows, BusPreparationWritesInOrderWithItsWaits) {
    ModelDevice& device = bed.AddDevice(0x1876);
    ASSERT_EQ(Lib().Initialize(0, 0), 1);
    ASSERT_NE(Lib().OpenPid(0x1876), 0u);
    const std::array<std::uint8_t, 1> data{0x01};
    // Each call returns only the requests its own write made, timed from that write's start.
    auto write = [&](int busMode) {
        const std::size_t from = bed.requests.journal.size();
        const Clock::TimePoint start = bed.clock.Now();
        EXPECT_EQ(Lib().WriteSuperRegister(0xA4, busMode, 1, 0x01, 1, data.data()), 1);
        return Timeline(bed.requests.journal, from, start);
    };
    using Lines = std::vector<std::string>;

    // Bus mode 2 (what both programs pass) leaves the bus alone.
    EXPECT_EQ(write(2), Lines({"   0 request 40/3E"}));

    // A bus never set up: mode, state toggle, the I2C block's setup, then
    // the transfer, each wait where the chip needs it.
    EXPECT_EQ(write(0), Lines({"   0 R FFAF",    "   0 W FFAE 12", "   0 W FFAF 01", "  20 W FFAF 0F",
                               "  40 R FFAE",    "  40 R FFAF",    "  40 R FE00",    "  40 W FF21 00",
                               "  40 W FF24 00", "  40 W FF21 09", "  40 W FF20 1F", "  40 W FF21 3D",
                               "  40 W FF22 8E", "  40 W FF23 00", "  40 W FF24 01", "  40 W FF25 00",
                               "  40 W FF28 01", "  40 W FF26 7A", "  40 W FF27 43", "  40 W FF24 06",
                               "  60 W FE83 24", "  60 W FE00 01", " 560 R FE00",    " 560 request 40/3E"}));
    // Mode 0 leaves 0x12 in chip memory at FFAE, the same byte its write line shows.
    EXPECT_EQ(device.model.Memory(0xFFAE), 0x12);

    // A bus that is ready: only the mode changes, no wait.
    EXPECT_EQ(write(1), Lines({"   0 R FFAF", "   0 W FFAE 1E", "   0 R FFAE", "   0 R FFAF", "   0 R FE00",
                               "   0 R FE00", "   0 request 40/3E"}));
    // Mode 1 changes that byte to 0x1E, and no step waits: every line is at 0 ms.
    EXPECT_EQ(device.model.Memory(0xFFAE), 0x1E);
}

TEST_F(BrxLibraryFlows, DspWindowWritesInOrder) {
    ModelDevice& device = bed.AddDevice(0x1876);
    ASSERT_EQ(Lib().Initialize(0, 0), 1);
    ASSERT_NE(Lib().OpenPid(0x1876), 0);
    EXPECT_EQ(Lib().WriteDspRegister(0xA4, 0x12345678, 0xAABBCCDD, 4), 1);
    const auto writes = device.headset.Writes();
    ASSERT_EQ(writes.size(), 5u);
    // The 4-byte write goes out as 16-bit words, low word first and high byte first within each
    // word: 0x12345678 becomes 56 78 at 1 and 12 34 at 2, and 0xAABBCCDD becomes CC DD at 3 and AA
    // BB at 4. The last write is 00 03 at 0.
    const std::pair<std::uint32_t, std::vector<std::uint8_t>> expected[] = {
        {1, {0x56, 0x78}}, {2, {0x12, 0x34}}, {3, {0xCC, 0xDD}}, {4, {0xAA, 0xBB}}, {0, {0x00, 0x03}}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(writes[i].subAddress, expected[i].first);
        EXPECT_EQ(writes[i].data, expected[i].second);
    }
    EXPECT_EQ(Lib().WriteDspRegister(0xA4, 0x10, 0xAABBCCDD, 2), 1);
    // With width 2 the final write at 0 is 00 01 instead of 00 03.
    EXPECT_EQ(device.headset.Writes().back().data, (std::vector<std::uint8_t>{0x00, 0x01}));
    // Index 8 is the second call's fourth write, the one that carried AA BB in the first call.
    EXPECT_EQ(device.headset.Writes()[8].data, (std::vector<std::uint8_t>{0xCC, 0xDD}));  // both data words low
}

TEST_F(BrxLibraryFlows, DspWindowReadsByWidth) {
    ModelDevice& device = bed.AddDevice(0x1876);
    ASSERT_EQ(Lib().Initialize(0, 0), 1);
    ASSERT_NE(Lib().OpenPid(0x1876), 0);
    // Window registers are 16 bits wide but the register file counts bytes:
    // a 2-byte read at 3 gives bytes 3 and 4, at 4 bytes 4 and 5; the write
    // of the address's high word (00 12 at 2) leaves 0x12 in byte 3.
    device.headset.Set(3, 0x12);
    device.headset.Set(4, 0x34);
    device.headset.Set(5, 0x56);
    struct Case {
        unsigned width;
        unsigned expected;
    };
    // Width 2 gives bytes 3 and 4. Width 4 puts bytes 4 and 5 (34 56) above bytes 3 and 4 (12 34).
    // Widths 3 and 0 still return 1 but leave the 0xDEADBEEF seed in value.
    for (const Case c : {Case{2, 0x1234}, Case{4, 0x34561234}, Case{3, 0xDEADBEEF}, Case{0, 0xDEADBEEF}}) {
        unsigned value = 0xDEADBEEF;
        const std::size_t writesBefore = device.headset.Writes().size();
        EXPECT_EQ(Lib().ReadDspRegister(0xA4, 0x00120010, &value, c.width), 1);
        EXPECT_EQ(value, c.expected) << c.width;
        const auto writes = device.headset.Writes();
        ASSERT_EQ(writes.size(), writesBefore + 3);
        // Every read makes three writes whatever its width: the address's low word (00 10), its
        // high word (00 12), then 00 02 at the command register.
        EXPECT_EQ(writes[writesBefore].data, (std::vector<std::uint8_t>{0x00, 0x10}));
        EXPECT_EQ(writes[writesBefore + 1].data, (std::vector<std::uint8_t>{0x00, 0x12}));
        EXPECT_EQ(writes[writesBefore + 2].data, (std::vector<std::uint8_t>{0x00, 0x02}));
    }
    device.headset.SetNak(true);
    unsigned value = 7;
    EXPECT_EQ(Lib().ReadDspRegister(0xA4, 0, &value, 2), 0);
    // With the headset answering NAK the read returns 0 and leaves value at 7.
    EXPECT_EQ(value, 7u);
}

TEST_F(BrxLibraryFlows, CustomerControlGoesOutAsVendorRequest) {
    ModelDevice& device = bed.AddDevice(0x1876);
    ASSERT_EQ(Lib().Initialize(0, 0), 1);
    EXPECT_EQ(Lib().CustomerControl(3), 0);  // no device
    ASSERT_NE(Lib().OpenPid(0x1876), 0);
    EXPECT_EQ(Lib().CustomerControl(3), 1);
    EXPECT_EQ(Lib().CustomerControl(0x102), 1);
    // 0x102 reaches the model as 2.
    EXPECT_EQ(device.model.CustomerControls(), (std::vector<std::uint16_t>{3, 2}));
    const auto& last = bed.requests.journal.back().setup;
    // The last request is a vendor out request (0x40) with wLength 0, so it has no data stage.
    EXPECT_EQ(last.bmRequestType, 0x40);
    EXPECT_EQ(last.bRequest, 0x6A);
    EXPECT_EQ(last.wIndex, 0);
    EXPECT_EQ(last.wLength, 0);
}

TEST_F(BrxLibraryFlows, WaitsForADeviceWakingUpButNotForEver) {
    ModelDevice& sleepy = bed.AddDevice(0x1876);
    // The model is set to answer not-ready three times before the open can succeed.
    sleepy.notReadyAnswers = 3;
    ASSERT_EQ(Lib().Initialize(0, 0), 1);
    ASSERT_NE(Lib().OpenPid(0x1876), 0);
    // The probe's record waited 200 ms and three retries of 200 ms.
    const auto sleeps = bed.clock.Sleeps();
    ASSERT_GE(sleeps.size(), 4u);
    // 200 + 3 × 200 = 800 ms over the first four sleeps.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(sleeps[0] + sleeps[1] + sleeps[2] + sleeps[3]), 800ms);
    Lib().Close();

    sleepy.notReadyAnswers = 1000;
    bed.clock.ClearSleeps();
    EXPECT_EQ(Lib().OpenPid(0x1876), 0);
    EXPECT_EQ(bed.requests.OpenContexts(), 0u);
    // With 1000 not-ready answers the open gives up after kMaxWakeRetries retries, so the clock
    // totals (kMaxWakeRetries + 1) × 200 ms and no context stays open.
    EXPECT_EQ(bed.clock.TotalSlept(), (kMaxWakeRetries + 1) * 200ms);
}

TEST_F(BrxLibraryFlows, WalksPastAnExternalHubToTheRootHub) {
    bed.AddDevice(0x1876, {.behindHub = true, .rootHubId = "USB\\ROOT_HUB20\\usb1"});
    ASSERT_EQ(Lib().Initialize(0, 0), 1);
    ASSERT_NE(Lib().OpenPid(0x1876), 0);
    // The logged id is the root hub's id from the options, not the id of the hub in between.
    EXPECT_TRUE(bed.log.Contains("Search for device location completed, last device: USB\\ROOT_HUB20\\usb1\r\n"));
}

TEST_F(BrxLibraryFlows, NoRootHubNoDevice) {
    bed.AddDevice(0x1876, {.rootHubId = "USB\\VID_1234&PID_0001\\top"});
    ASSERT_EQ(Lib().Initialize(0, 0), 1);
    EXPECT_EQ(Lib().OpenPid(0x1876), 0);
    // A top device id that is not a root hub ends the search without a device, and nothing stays
    // open.
    EXPECT_TRUE(bed.log.Contains("No matching device found\r\n"));
    EXPECT_EQ(bed.requests.OpenContexts(), 0u);
}

TEST_F(BrxLibraryFlows, GarbageDescriptorsNeverQualify) {
    ModelDevice& device = bed.AddDevice(0x1876);
    // A configuration whose audio-control interface is followed by a
    // zero-length descriptor.
    device.model.SetConfigurationOverride({9, 2, 22, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 1, 1, 0, 0, 0, 0x24, 8, 6});
    ASSERT_EQ(Lib().Initialize(0, 0), 1);
    EXPECT_EQ(Lib().OpenPid(0x1876), 0);
    EXPECT_TRUE(bed.log.Contains("No KV extension unit found\r\n"));
    // The broken descriptor is rejected before qualification, so no context is left open.
    EXPECT_EQ(bed.requests.OpenContexts(), 0u);
}

TEST_F(BrxLibraryFlows, ADeviceThatVanishesMidTransferFails) {
    ModelDevice& device = bed.AddDevice(0x1876);
    ASSERT_EQ(Lib().Initialize(0, 0), 1);
    ASSERT_NE(Lib().OpenPid(0x1876), 0);
    const std::array<std::uint8_t, 2> data{1, 2};
    std::array<std::uint8_t, 4> answer{9, 9, 9, 9};
    // The address phase goes out whole; the answer comes short.
    device.model.InjectFault(sim::TransferFault::Short, 2);
    EXPECT_EQ(Lib().ReadSuperRegister(0xA4, 2, 1, 0, 4, answer.data()), 0);
    // The answer keeps its 9s: a short answer is never copied into the caller's buffer.
    EXPECT_EQ(answer, (std::array<std::uint8_t, 4>{9, 9, 9, 9}));
    device.model.InjectFault(sim::TransferFault::Stall);
    EXPECT_EQ(Lib().WriteSuperRegister(0xA4, 2, 1, 0, 2, data.data()), 0);
    device.model.InjectFault(sim::TransferFault::Unplug);
    EXPECT_EQ(Lib().WriteSuperRegister(0xA4, 2, 1, 0, 2, data.data()), 0);
    // After the unplug fault every later write fails, and the log holds the request-failure line.
    EXPECT_EQ(Lib().WriteSuperRegister(0xA4, 2, 1, 0, 2, data.data()), 0);
    EXPECT_TRUE(bed.log.Contains("CVendorRequestV2 SendRequest failed: 8007048f\r\n"));
    // Close still returns 1 after the device has gone.
    EXPECT_EQ(Lib().Close(), 1);
}

}  // namespace
}  // namespace ovra::brx::test
