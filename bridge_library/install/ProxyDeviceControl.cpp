/*
 * Forwards one control request to the proxy over a ProxyChannel and writes the answer back into
 * the caller's buffers. For the send-URB code with an input record of a known size, the URB and
 * its data stage are read from the addresses in this process that the record names, checked, and
 * packed with the record into one request frame. The channel swaps that frame for an answer frame,
 * whose URB status and moved length, data and output record are copied back. The result is the
 * answer's error, unless the exchange, the decoding or the output size fails first.
 */
#include "bridge_library/install/ProxyDeviceControl.h"

#include <algorithm>
#include <vector>

#include "proxy_wire/ProxyWire.h"

namespace ovra::brx {

using namespace ovra::proxy;

ProxyError ProxyDeviceIoControl(ProxyChannel& channel, std::uint32_t code,
                                std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                                std::size_t* bytesReturned) {
    // Cleared first, so every early return reports zero bytes written.
    if (bytesReturned) *bytesReturned = 0;
    // The form comes from the input record's size alone; a size that matches neither form gives no
    // form, and then even the send-URB code travels without a URB or data stage.
    const auto form = RequestFormOfSize(input.size());
    std::span<std::uint8_t> urb;
    std::span<std::uint8_t> data;
    if (code == kIoctlSendUrb && form) {
        // Like the kernel with a buffered request's URB pointer: read the
        // URB and its data stage from this process's memory.
        const KvProxyRequest r = *DecodeRequest(input);
        auto* urbBytes = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(r.urbAddress));
        if (!urbBytes) return ProxyError::InvalidParameter;
        const std::size_t urbSize = UrbSize(*form);
        // Hdr.Length must equal the layout size of the record's form, so the URB is never read
        // past the size that form defines.
        if (Le16(std::span<const std::uint8_t>(urbBytes, 2), 0) != urbSize)
            return ProxyError::InvalidParameter;
        urb = std::span<std::uint8_t>(urbBytes, urbSize);
        const auto decoded = DecodeUrb(urb, *form);
        // Bounds the data stage before it is read: no more than kMaxTransferLength bytes, and a
        // nonzero length needs a nonzero buffer address.
        if (!decoded || decoded->transferBufferLength > kMaxTransferLength ||
            (decoded->transferBufferLength > 0 && decoded->transferBuffer == 0))
            return ProxyError::InvalidParameter;
        data = std::span<std::uint8_t>(
            reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(decoded->transferBuffer)),
            decoded->transferBufferLength);
    }
    const auto frame = EncodeRequestFrame(code, static_cast<std::uint32_t>(output.size()), input, urb, data);
    std::vector<std::uint8_t> answer;
    if (const ProxyError e = channel.Exchange(frame, answer); e != ProxyError::Ok) return e;
    const auto a = DecodeAnswerFrame(answer);
    if (!a) return ProxyError::BrokenPipe;

    // Copy back only what fits where it belongs: the URB's status and
    // length fields, the data stage up to its length, the output record.
    if (!urb.empty() && a->urb.size() == urb.size()) {
        const UrbLayout& l = LayoutOf(*form);
        const std::uint32_t moved = std::min<std::uint32_t>(Le32(a->urb, l.transferBufferLength),
                                                            static_cast<std::uint32_t>(data.size()));
        WriteUrbResult(urb, *form, Le32(a->urb, l.hdrStatus), moved);
        std::copy_n(a->data.begin(), std::min(a->data.size(), data.size()), data.begin());
    }
    // Checked only after the URB copy-back, so the URB still carries Hdr.Status when the output
    // record does not fit.
    if (a->output.size() > output.size()) return ProxyError::InsufficientBuffer;
    std::copy(a->output.begin(), a->output.end(), output.begin());
    if (bytesReturned) *bytesReturned = a->output.size();
    return a->error;
}

}  // namespace ovra::brx
