/*
 * Checks one request frame in a fixed order. It returns either a ValidatedRequest, whose spans
 * point into the caller's frame and so are valid only while the frame lives, or a Rejection with
 * an error code, a log reason and, once the URB itself has decoded, the USBD status to leave in
 * it. The frame, control code, record size and reserved field are checked first, then the rules
 * for each control code. For SendUrb, the URB function decides bmRequestType, wValue and wIndex.
 */
#include "proxy/RequestValidator.h"

#include "proxy_wire/ProxyWire.h"

namespace ovra::proxy {

namespace {
Rejection Reject(ProxyError e, const char* reason, std::optional<std::uint32_t> status = {}) {
    return Rejection{e, status, reason};
}
}  // namespace

std::variant<ValidatedRequest, Rejection> ValidateRequest(std::span<const std::uint8_t> frame) {
    const auto f = DecodeRequestFrame(frame);
    if (!f) return Reject(ProxyError::InvalidParameter, "malformed frame");
    if (f->code != kIoctlOpenDeviceByHandle && f->code != kIoctlCloseDevice &&
        f->code != kIoctlSendUrb)
        return Reject(ProxyError::InvalidFunction, "unknown control code");
    const auto form = RequestFormOfSize(f->record.size());
    if (!form) return Reject(ProxyError::InvalidParameter, "record size");
    // Dereferenced directly once the record size has matched a known form.
    const KvProxyRequest r = *DecodeRequest(f->record);
    if (r.reserved != 0) return Reject(ProxyError::InvalidParameter, "reserved field set");

    ValidatedRequest v;
    v.code = f->code;
    v.form = *form;
    v.record = f->record;
    v.urbBytes = f->urb;
    v.data = f->data;

    // Open and Close take no URB and no data stage.
    if (f->code != kIoctlSendUrb && (!f->urb.empty() || !f->data.empty()))
        return Reject(ProxyError::InvalidParameter, "URB with a request that takes none");

    if (f->code == kIoctlOpenDeviceByHandle) {
        // The answer reuses the request record, so the output must have room for it.
        if (f->outputCapacity < f->record.size())
            return Reject(ProxyError::InsufficientBuffer, "no room for the answer record");
        if (r.deviceContext != 0 || r.urbAddress != 0 || r.timeoutMs != 0)
            return Reject(ProxyError::InvalidParameter, "open record with other fields set");
        const auto where = DecodeInterfaceHandle(r.interfaceHandle);
        if (!where) return Reject(ProxyError::InvalidHandle, "not an interface handle");
        v.request = OpenRequest{*where};
        return v;
    }
    // Requests other than open name their device only by context.
    if (r.interfaceHandle != 0) return Reject(ProxyError::InvalidParameter, "handle on a device request");
    if (r.deviceContext == 0) return Reject(ProxyError::InvalidHandle, "no device context");
    if (f->code == kIoctlCloseDevice) {
        if (r.urbAddress != 0 || r.timeoutMs != 0)
            return Reject(ProxyError::InvalidParameter, "close record with other fields set");
        v.request = CloseRequest{r.deviceContext};
        return v;
    }

    // kIoctlSendUrb
    const auto urb = DecodeUrb(f->urb, *form);
    if (!urb) return Reject(ProxyError::InvalidParameter, "URB size or Hdr.Length");
    // From here on the URB has decoded, so each rejection carries a status to write into it.
    if (urb->transferBufferMdl != 0 || urb->urbLink != 0)
        return Reject(ProxyError::InvalidParameter, "URB with MDL or link", kUsbdStatusInvalidParameter);
    // The length must match the bytes carried: a length of 8 with 8 data bytes passes, a length of
    // 8 with 6 bytes fails.
    if (urb->transferBufferLength > kMaxTransferLength || urb->transferBufferLength != f->data.size())
        return Reject(ProxyError::InvalidParameter, "transfer length beyond the buffer carried",
                      kUsbdStatusInvalidParameter);
    if (urb->transferBufferLength > 0 && urb->transferBuffer == 0)
        return Reject(ProxyError::InvalidParameter, "data stage without a buffer",
                      kUsbdStatusInvalidParameter);
    // Only the direction bit and the short-transfer bit are accepted.
    if ((urb->transferFlags & ~(kTransferDirectionIn | kShortTransferOk)) != 0)
        return Reject(ProxyError::InvalidParameter, "unknown transfer flags", kUsbdStatusInvalidParameter);

    UrbRequest u;
    u.context = r.deviceContext;
    u.urb = *urb;
    u.in = (urb->transferFlags & kTransferDirectionIn) != 0;
    u.timeoutMs = *form == RecordForm::Bits32 ? r.timeoutMs : 0;
    // Only the 32-bit form carries a timeout, which must be 1 to 60000 ms.
    if (*form == RecordForm::Bits32 && (r.timeoutMs == 0 || r.timeoutMs > 60000))
        return Reject(ProxyError::InvalidParameter, "time-out out of range", kUsbdStatusInvalidParameter);
    switch (urb->function) {
        case kUrbFunctionGetDescriptorFromDevice:
            // The standard device, configuration and string descriptor types are 1 to 3.
            if (urb->descriptorType < 1 || urb->descriptorType > 3)
                return Reject(ProxyError::InvalidParameter, "descriptor type", kUsbdStatusInvalidParameter);
            u.bmRequestType = 0x80;
            // Example: type 3 with index 2 gives wValue 0x0302. A descriptor read always goes from
            // device to host, so in is forced.
            u.wValue = static_cast<std::uint16_t>(urb->descriptorType << 8 | urb->descriptorIndex);
            u.wIndex = urb->languageId;
            u.in = true;
            break;
        case kUrbFunctionVendorDevice:
            // The stack builds bmRequestType from the function and the
            // direction flag; the library's field may say 0x40 for a read.
            u.bmRequestType = static_cast<std::uint8_t>(0x40 | (u.in ? 0x80 : 0));
            u.wValue = urb->value;
            u.wIndex = urb->index;
            break;
        case kUrbFunctionClassInterface:
            // Class type, interface recipient: 0x21 for a write, 0xA1 for a read.
            u.bmRequestType = static_cast<std::uint8_t>(0x21 | (u.in ? 0x80 : 0));
            u.wValue = urb->value;
            u.wIndex = urb->index;
            break;
        default:
            return Reject(ProxyError::InvalidParameter, "URB function", kUsbdStatusInvalidUrbFunction);
    }
    v.request = u;
    return v;
}

}  // namespace ovra::proxy
