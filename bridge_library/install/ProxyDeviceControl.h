#pragma once
// The library's side of a control request to the proxy, as DeviceIoControl
// on "\\.\KvsUpx" would run it: the request record (and, for a URB, the URB
// and its data stage, read from this process's memory where the record
// points) travel as one request frame; the answer frame's output record, URB
// status and length and, for a transfer to the host, its data are copied
// back where they belong.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/ProxyChannel.h"

namespace ovra::brx {

// `input` is a KvProxyRequest of either form (24 or 32 bytes); `output`
// receives the answer record (open only); `bytesReturned` (optional) the
// bytes written to it. For a URB the record's URB address names a URB in this
// process's memory (Hdr.Length = the layout size of the record's form), whose
// TransferBuffer names its data stage of TransferBufferLength bytes; the URB
// is updated also when the request fails, so that the caller can log
// Hdr.Status.
ProxyError ProxyDeviceIoControl(ProxyChannel& channel, std::uint32_t code,
                                std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                                std::size_t* bytesReturned);

}  // namespace ovra::brx
