/*
 * Checks the framing that BrxLog and FramedDebugLog give each debug line before it reaches the
 * sink: printf-style formatting, trailing blanks stripped, a CRLF ending and a cap on length.
 */
#include "bridge_library/BrxLog.h"

#include <gtest/gtest.h>

#include "platform/fake/RecordingDebugLog.h"

namespace ovra::brx {
namespace {

TEST(BrxLog, StripsTrailingBlanksAndEndsInCrLf) {
    RecordingDebugLog sink;
    BrxLog log(sink);
    // %08X pads 0x1234 to eight hex digits, 00001234, and the trailing \n is dropped before the
    // CRLF is added.
    log.Line("KvProxy_Open hDev=%08X\n", 0x1234u);
    log.Line("a b \t \r\n\n");
    // A line of only blanks still reaches the sink, as a bare CRLF.
    log.Line("   ");
    EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"KvProxy_Open hDev=00001234\r\n", "a b\r\n", "\r\n"}));
}

TEST(BrxLog, CutsTextAt4093Characters) {
    RecordingDebugLog sink;
    BrxLog log(sink);
    const std::string longText(5000, 'x');
    log.Line("%s", longText.c_str());
    ASSERT_EQ(sink.Texts().size(), 1u);
    // 4093 characters plus the CRLF make 4095.
    EXPECT_EQ(sink.Texts()[0], std::string(4093, 'x') + "\r\n");
}

}  // namespace
}  // namespace ovra::brx

namespace ovra::brx {
namespace {

TEST(BrxLog, PlainWritersGetTheSameFraming) {
    RecordingDebugLog sink;
    FramedDebugLog framed(sink);
    framed.Printf("UsbVendorRequest failed, UrbStatus %08X\n", 0xC0000004u);
    // Write takes no format arguments, so the % passes through as text and only the two trailing
    // spaces go.
    framed.Write("100% done  ");
    EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"UsbVendorRequest failed, UrbStatus C0000004\r\n",
                                                      "100% done\r\n"}));
}

}  // namespace
}  // namespace ovra::brx
