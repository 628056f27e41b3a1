// The proxy checks every request before it touches a device: a table of
// malformed frames, records and URBs, each answered with its error (and, when
// the URB was readable, a status in it), none reaching the device.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "platform/fake/RecordingDebugLog.h"
#include "proxy_wire/ProxyWire.h"
#include "proxy/ProxySession.h"
#include "tests/support/proxy/ModelUsbBackend.h"

namespace ovra::proxy {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sizes the buffer for the given form, 64- or 32-bit, before encoding the request into it.
Bytes Record(RecordForm form, const KvProxyRequest& r) {
    Bytes b(RequestSize(form));
    EncodeRequest(r, form, b);
    return b;
}

// A vendor device control read in the direction "in" with request type 0xC0, request 0x07 and
// value 3, into a nonzero buffer address; the bad cases below each change one field of it.
Bytes StatusReadUrb(RecordForm form, std::uint32_t length = 8) {
    ControlUrb u;
    u.function = kUrbFunctionVendorDevice;
    u.transferFlags = kTransferDirectionIn;
    u.transferBufferLength = length;
    u.transferBuffer = 0x1000;
    u.requestType = 0xC0;
    u.request = 0x07;
    u.value = 3;
    Bytes b(UrbSize(form));
    EncodeUrb(u, form, b);
    return b;
}

class ProxySessionTest : public ::testing::Test {
protected:
    // Opens the audio-control interface; the context it was given.
    std::uint64_t OpenDevice(ProxySession& s, RecordForm form = RecordForm::Bits64) {
        KvProxyRequest r;
        r.interfaceHandle = MakeInterfaceHandle(1, 2, 0);
        const Bytes rec = Record(form, r);
        // The output length is the record's size, room enough for the answer; a case below shows
        // 16 is too little.
        const auto answer = s.Handle(EncodeRequestFrame(kIoctlOpenDeviceByHandle, static_cast<std::uint32_t>(rec.size()), rec, {}, {}));
        const auto a = DecodeAnswerFrame(answer);
        EXPECT_TRUE(a && a->error == ProxyError::Ok);
        // The answer echoes the record with the context filled in, read at the form's offset; 0
        // means the open failed or the output had another size.
        return a && a->output.size() == rec.size() ? Le64(a->output, ContextOffset(form)) : 0;
    }
    // Wraps a URB and its data in a send-URB request with a fixed nonzero URB address; the
    // time-out defaults to 5000 ms.
    Bytes SendFrame(std::uint64_t context, RecordForm form, const Bytes& urb, const Bytes& data,
                    std::uint32_t timeout = 5000) {
        KvProxyRequest r;
        r.deviceContext = context;
        r.urbAddress = 0x2000;
        r.timeoutMs = timeout;
        return EncodeRequestFrame(kIoctlSendUrb, 0, Record(form, r), urb, data);
    }

    sim::BridgeChipModel model;
    // Built with the same two numbers the interface handles use, so handle (1, 2, 0) is the
    // audio-control interface and (1, 2, 1) the streaming one.
    test::ModelUsbBackend backend{model, 1, 2};
    RecordingDebugLog log;
    ProxySession session{backend, log, std::chrono::milliseconds(5000)};
};

TEST_F(ProxySessionTest, WellFormedRequestsInBothFormsRunOnTheDevice) {
    // Both forms open contexts in this one session, so two remain open at the end.
    for (RecordForm form : {RecordForm::Bits64, RecordForm::Bits32}) {
        const std::uint64_t context = OpenDevice(session, form);
        ASSERT_NE(context, 0u);
        // The 32-bit form carries its time-out: a minute is the longest allowed.
        const std::uint32_t timeout = form == RecordForm::Bits32 ? 60000 : 5000;
        const auto answer = session.Handle(SendFrame(context, form, StatusReadUrb(form), Bytes(8), timeout));
        const auto a = DecodeAnswerFrame(answer);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->error, ProxyError::Ok);
        // The URB comes back at its form's size with a success status and the length read, and the
        // data holds the model's eight bytes.
        ASSERT_EQ(a->urb.size(), UrbSize(form));
        const auto urb = DecodeUrb(a->urb, form);
        EXPECT_EQ(urb->status, kUsbdStatusSuccess);
        EXPECT_EQ(urb->transferBufferLength, 8u);
        EXPECT_EQ(Bytes(a->data.begin(), a->data.end()), Bytes({'V', 'E', 'L', 'T', 'R', 'I', 'X', 0}));
    }
    EXPECT_EQ(session.OpenContexts(), 2u);
}

// Each case builds its frame from the live context; urbStatus is set only where the URB was
// readable, and the answer's URB then carries that status at offset 4.
struct BadCase {
    const char* name;
    std::function<Bytes(std::uint64_t context)> frame;
    ProxyError error;
    std::optional<std::uint32_t> urbStatus;  // when the URB comes back with a status
};

TEST_F(ProxySessionTest, MalformedRequestsAreAnsweredWithAnErrorAndNeverReachTheDevice) {
    const auto f64 = RecordForm::Bits64;
    // Starts from the good 64-bit status read, changes one field, and sends eight data bytes
    // unless data says otherwise.
    auto withUrb = [this, f64](std::function<void(Bytes&)> change, Bytes data = Bytes(8)) {
        return [this, f64, change, data](std::uint64_t c) {
            Bytes urb = StatusReadUrb(f64);
            change(urb);
            return SendFrame(c, f64, urb, data);
        };
    };
    const std::vector<BadCase> cases = {
        {"short frame", [](std::uint64_t) { return Bytes(10); }, ProxyError::InvalidParameter, {}},
        {"bad magic", [this](std::uint64_t c) { auto f = SendFrame(c, RecordForm::Bits64, StatusReadUrb(RecordForm::Bits64), Bytes(8)); f[0] ^= 1; return f; },
         ProxyError::InvalidParameter, {}},
        {"lengths do not add up", [this](std::uint64_t c) { auto f = SendFrame(c, RecordForm::Bits64, StatusReadUrb(RecordForm::Bits64), Bytes(8)); f.push_back(0); return f; },
         ProxyError::InvalidParameter, {}},
        {"unknown control code", [](std::uint64_t c) {
             KvProxyRequest r; r.deviceContext = c;
             // A well-formed record under a control code the session does not know is
             // InvalidFunction, not InvalidParameter.
             return EncodeRequestFrame(0x220050, 0, Record(RecordForm::Bits64, r), {}, {}); },
         ProxyError::InvalidFunction, {}},
        {"record of 28 bytes", [](std::uint64_t) { return EncodeRequestFrame(kIoctlCloseDevice, 0, Bytes(28), {}, {}); },
         ProxyError::InvalidParameter, {}},
        {"reserved field set", [](std::uint64_t c) {
             // Only the reserved field differs from a good close, so the refusal shows it is
             // checked.
             KvProxyRequest r; r.deviceContext = c; r.reserved = 1;
             return EncodeRequestFrame(kIoctlCloseDevice, 0, Record(RecordForm::Bits64, r), {}, {}); },
         ProxyError::InvalidParameter, {}},
        {"open of a number that is no interface handle", [](std::uint64_t) {
             KvProxyRequest r; r.interfaceHandle = 0x1234;
             // Output room 32 is enough here, so the handle alone is what fails.
             return EncodeRequestFrame(kIoctlOpenDeviceByHandle, 32, Record(RecordForm::Bits64, r), {}, {}); },
         ProxyError::InvalidHandle, {}},
        {"open without room for the answer", [](std::uint64_t) {
             KvProxyRequest r; r.interfaceHandle = MakeInterfaceHandle(1, 2, 0);
             // The handle is valid; only the 16 bytes of output room make the open fail.
             return EncodeRequestFrame(kIoctlOpenDeviceByHandle, 16, Record(RecordForm::Bits64, r), {}, {}); },
         ProxyError::InsufficientBuffer, {}},
        {"open of the streaming interface", [](std::uint64_t) {
             KvProxyRequest r; r.interfaceHandle = MakeInterfaceHandle(1, 2, 1);
             // Interface 1 is the streaming interface, and only the audio-control interface may be
             // opened.
             return EncodeRequestFrame(kIoctlOpenDeviceByHandle, 32, Record(RecordForm::Bits64, r), {}, {}); },
         ProxyError::InvalidParameter, {}},
        {"close of a context never issued", [](std::uint64_t c) {
             // XOR with 0x5A5A turns the issued context into a different value the session never
             // gave out.
             KvProxyRequest r; r.deviceContext = c ^ 0x5A5A;
             return EncodeRequestFrame(kIoctlCloseDevice, 0, Record(RecordForm::Bits64, r), {}, {}); },
         ProxyError::InvalidHandle, {}},
        {"URB on a context never issued", [this](std::uint64_t c) { return SendFrame(c + 1, RecordForm::Bits64, StatusReadUrb(RecordForm::Bits64), Bytes(8)); },
         ProxyError::InvalidHandle, kUsbdStatusInvalidParameter},
        {"URB of the 32-bit size with a 64-bit record", [this](std::uint64_t c) { return SendFrame(c, RecordForm::Bits64, StatusReadUrb(RecordForm::Bits32), Bytes(8)); },
         ProxyError::InvalidParameter, {}},
        {"Hdr.Length lies", withUrb([](Bytes& u) { PutLe16(u, 0, 80); }), ProxyError::InvalidParameter, {}},
        {"bulk transfer function", withUrb([](Bytes& u) { PutLe16(u, 2, 0x0009); }),
         ProxyError::InvalidParameter, kUsbdStatusInvalidUrbFunction},
        {"length beyond the data carried", withUrb([](Bytes& u) { PutLe32(u, 36, 9); }),
         ProxyError::InvalidParameter, kUsbdStatusInvalidParameter},
        {"length short of the data carried", withUrb([](Bytes& u) { PutLe32(u, 36, 7); }),
         ProxyError::InvalidParameter, kUsbdStatusInvalidParameter},
        // a frame that large is refused whole
        {"length above 16 bits", withUrb([](Bytes& u) { PutLe32(u, 36, 0x10000); }, Bytes(0x10000)),
         ProxyError::InvalidParameter, {}},
        {"data stage without a buffer", withUrb([](Bytes& u) { PutLe64(u, 40, 0); }),
         ProxyError::InvalidParameter, kUsbdStatusInvalidParameter},
        {"transfer MDL set", withUrb([](Bytes& u) { PutLe64(u, 48, 0xDEAD); }),
         ProxyError::InvalidParameter, kUsbdStatusInvalidParameter},
        {"linked URB", withUrb([](Bytes& u) { PutLe64(u, 56, 0xBEEF); }),
         ProxyError::InvalidParameter, kUsbdStatusInvalidParameter},
        {"unknown transfer flags", withUrb([](Bytes& u) { PutLe32(u, 32, 0x81); }),
         ProxyError::InvalidParameter, kUsbdStatusInvalidParameter},
        {"class request to another interface", withUrb([](Bytes& u) {
             // Switches to a class-interface request and writes 0x0601 at offset 132, aiming it at
             // an interface other than the one opened.
             PutLe16(u, 2, kUrbFunctionClassInterface); PutLe16(u, 132, 0x0601); }),
         ProxyError::InvalidParameter, kUsbdStatusInvalidParameter},
        {"32-bit record without a time-out", [this](std::uint64_t c) {
             // The 32-bit form must carry a time-out: zero is refused.
             return SendFrame(c, RecordForm::Bits32, StatusReadUrb(RecordForm::Bits32), Bytes(8), 0); },
         ProxyError::InvalidParameter, kUsbdStatusInvalidParameter},
        {"32-bit record with a time-out above a minute", [this](std::uint64_t c) {
             // 60001 is one past the 60000 ms the first test shows is accepted.
             return SendFrame(c, RecordForm::Bits32, StatusReadUrb(RecordForm::Bits32), Bytes(8), 60001); },
         ProxyError::InvalidParameter, kUsbdStatusInvalidParameter},
    };
    // One context serves every case; clearing the model's requests after the open leaves only what
    // the cases caused for the final check.
    const std::uint64_t context = OpenDevice(session);
    model.ClearRequests();
    for (const BadCase& c : cases) {
        const auto answer = session.Handle(c.frame(context));
        const auto a = DecodeAnswerFrame(answer);
        ASSERT_TRUE(a) << c.name;
        EXPECT_EQ(a->error, c.error) << c.name;
        EXPECT_TRUE(a->output.empty()) << c.name;
        EXPECT_TRUE(a->data.empty()) << c.name;
        if (c.urbStatus) {
            ASSERT_FALSE(a->urb.empty()) << c.name;
            EXPECT_EQ(Le32(a->urb, 4), *c.urbStatus) << c.name;
        }
    }
    // Nothing reached the device, and no case opened or closed a context, so exactly one is still
    // open.
    EXPECT_TRUE(model.Requests().empty());
    EXPECT_EQ(session.OpenContexts(), 1u);
}

TEST_F(ProxySessionTest, ContextsAreValidOnlyOnTheConnectionThatOpenedThem) {
    // A second session on the same backend stands for another connection; its context table is its
    // own.
    ProxySession other(backend, log, std::chrono::milliseconds(5000));
    const std::uint64_t mine = OpenDevice(session);
    const auto a = DecodeAnswerFrame(other.Handle(SendFrame(mine, RecordForm::Bits64, StatusReadUrb(RecordForm::Bits64), Bytes(8))));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, ProxyError::InvalidHandle);

    KvProxyRequest r;
    r.deviceContext = mine;
    const auto closed = DecodeAnswerFrame(session.Handle(
        EncodeRequestFrame(kIoctlCloseDevice, 0, Record(RecordForm::Bits64, r), {}, {})));
    EXPECT_EQ(closed->error, ProxyError::Ok);
    const auto again = DecodeAnswerFrame(session.Handle(
        EncodeRequestFrame(kIoctlCloseDevice, 0, Record(RecordForm::Bits64, r), {}, {})));
    // The second close of the same context finds nothing to close.
    EXPECT_EQ(again->error, ProxyError::InvalidHandle);  // a closed context is gone
}

TEST_F(ProxySessionTest, AVendorReadMarkedAsOutInTheFieldStillReadsByItsDirectionFlag) {
    // The library's one-byte read 0x06 puts 0x40 in the request-type field
    // with the direction "in": the direction flag decides.
    const std::uint64_t context = OpenDevice(session);
    ControlUrb u;
    u.function = kUrbFunctionVendorDevice;
    u.transferFlags = kTransferDirectionIn;
    u.transferBufferLength = 1;
    u.transferBuffer = 0x1000;
    u.requestType = 0x40;
    u.request = 0x06;
    // Only the 64-bit form is used here, so the URB buffer has the fixed 64-bit size.
    Bytes urb(kUrbSize64);
    EncodeUrb(u, RecordForm::Bits64, urb);
    model.ClearRequests();
    const auto a = DecodeAnswerFrame(session.Handle(SendFrame(context, RecordForm::Bits64, urb, Bytes(1))));
    EXPECT_EQ(a->error, ProxyError::Ok);
    ASSERT_EQ(model.Requests().size(), 1u);
    // The device receives 0xC0: the direction bit comes from the "in" flag, not from the 0x40 in
    // the field.
    EXPECT_EQ(model.Requests()[0].bmRequestType, 0xC0);
}

}  // namespace
}  // namespace ovra::proxy
