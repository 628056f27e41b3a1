/*
 * Talks to the proxy over channel_ using ioctls. Each call encodes a KvProxyRequest into a record
 * cut to the size of the current form_, sends it, and on failure sets lastError_ and logs.
 * Transfer builds a URB in local storage, passes its address inside the request, then decodes that
 * same buffer for status and length. The descriptor, class and vendor requests all go through
 * Transfer. A BrokenPipe from any ioctl sets broken_.
 */
#include "bridge_library/install/ProxyClient.h"

#include <array>
#include <vector>

#include "bridge_library/install/ProxyDeviceControl.h"

namespace ovra::brx {

using namespace ovra::proxy;

namespace {
// The request carries the buffer's address as a 64-bit number, so the buffer must outlive the
// ioctl; Transfer keeps it on its own stack.
std::uint64_t AddressOf(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
}  // namespace

void ProxyClient::NoteBrokenChannel(ProxyError e) {
    // Only BrokenPipe sets the flag, and nothing in this class clears it.
    if (e == ProxyError::BrokenPipe) broken_ = true;
}

bool ProxyClient::Open(std::uint64_t interfaceHandle, std::uint64_t* deviceContext) {
    if (!channel_) {
        // Only Open sets PathNotFound when there is no channel; Close and SendUrb return false and
        // leave lastError_ as it was.
        lastError_ = static_cast<std::uint32_t>(ProxyError::PathNotFound);
        return false;
    }
    KvProxyRequest r;
    r.interfaceHandle = interfaceHandle;
    std::array<std::uint8_t, kRequestSize64> record{};
    const std::span<std::uint8_t> bytes(record.data(), RequestSize(form_));
    // A request whose values don't fit the current form is refused before any ioctl, as
    // InvalidParameter.
    if (!FitsForm(r, form_)) {
        lastError_ = static_cast<std::uint32_t>(ProxyError::InvalidParameter);
        log_.Printf("IOCTL_KVPROXY_OPEN_DEVICE_BY_HANDLE failed %d\n", static_cast<int>(lastError_));
        return false;
    }
    EncodeRequest(r, form_, bytes);
    std::size_t returned = 0;
    const ProxyError e = ProxyDeviceIoControl(*channel_, kIoctlOpenDeviceByHandle, bytes, bytes, &returned);
    NoteBrokenChannel(e);
    // A reply shorter than the record counts as a failure; an Ok with the wrong length is stored
    // as GenFailure, so lastError_ never reads as success.
    if (e != ProxyError::Ok || returned != bytes.size()) {
        lastError_ = static_cast<std::uint32_t>(e == ProxyError::Ok ? ProxyError::GenFailure : e);
        log_.Printf("IOCTL_KVPROXY_OPEN_DEVICE_BY_HANDLE failed %d\n", static_cast<int>(lastError_));
        return false;
    }
    // The device context is read back from the same record, at the form's context offset; a null
    // deviceContext skips this step.
    if (deviceContext) *deviceContext = Le64(bytes, ContextOffset(form_));
    return true;
}

bool ProxyClient::Close(std::uint64_t deviceContext) {
    if (!channel_) return false;
    KvProxyRequest r;
    r.deviceContext = deviceContext;
    std::array<std::uint8_t, kRequestSize64> record{};
    const std::span<std::uint8_t> bytes(record.data(), RequestSize(form_));
    EncodeRequest(r, form_, bytes);
    const ProxyError e = ProxyDeviceIoControl(*channel_, kIoctlCloseDevice, bytes, {}, nullptr);
    NoteBrokenChannel(e);
    if (e != ProxyError::Ok) {
        lastError_ = static_cast<std::uint32_t>(e);
        log_.Printf("IOCTL_KVPROXY_CLOSE_DEVICE failed %d\n", static_cast<int>(lastError_));
        return false;
    }
    return true;
}

bool ProxyClient::SendUrb(std::uint64_t deviceContext, std::span<std::uint8_t> urb,
                          std::uint32_t timeoutMs) {
    if (!channel_) return false;
    KvProxyRequest r;
    r.deviceContext = deviceContext;
    r.urbAddress = AddressOf(urb.data());
    r.timeoutMs = timeoutMs;
    std::array<std::uint8_t, kRequestSize64> record{};
    const std::span<std::uint8_t> bytes(record.data(), RequestSize(form_));
    ProxyError e = ProxyError::InvalidParameter;
    // A URB not sized for the form, or a request that doesn't fit it, fails as InvalidParameter
    // without an ioctl.
    if (urb.size() == UrbSize(form_) && FitsForm(r, form_)) {
        EncodeRequest(r, form_, bytes);
        e = ProxyDeviceIoControl(*channel_, kIoctlSendUrb, bytes, {}, nullptr);
        NoteBrokenChannel(e);
    }
    if (e != ProxyError::Ok) {
        // The caller's last error stays as the proxy left it: the open step
        // waits on NotReady for a device that is waking up.
        lastError_ = static_cast<std::uint32_t>(e);
        log_.Printf("IOCTL_KVPROXY_SEND_URB failed %d\n", static_cast<int>(lastError_));
        return false;
    }
    return true;
}

bool ProxyClient::Transfer(std::uint64_t deviceContext, const ControlUrb& request,
                           std::uint32_t timeoutMs, std::uint32_t& status,
                           std::uint32_t& transferred) {
    std::array<std::uint8_t, kUrbSize64> storage{};
    const std::span<std::uint8_t> urb(storage.data(), UrbSize(form_));
    EncodeUrb(request, form_, urb);
    const bool sent = SendUrb(deviceContext, urb, timeoutMs);
    // The URB is decoded even when the send failed. A failed decode reports
    // kUsbdStatusInvalidParameter with 0 bytes, while the return value stays the send's result.
    const auto back = DecodeUrb(urb, form_);
    status = back ? back->status : kUsbdStatusInvalidParameter;
    transferred = back ? back->transferBufferLength : 0;
    return sent;
}

bool ProxyClient::GetDeviceDescriptor(std::uint64_t deviceContext,
                                      std::span<std::uint8_t, 18> buffer) {
    ControlUrb u;
    u.function = kUrbFunctionGetDescriptorFromDevice;
    u.transferBufferLength = 18;
    u.transferBuffer = AddressOf(buffer.data());
    u.descriptorType = 1;
    std::uint32_t status = 0, transferred = 0;
    const bool sent = Transfer(deviceContext, u, kDefaultUrbTimeoutMs, status, transferred);
    // Success needs the send, a zero status and exactly 18 bytes.
    if (sent && status == 0 && transferred == 18) return true;
    log_.Printf("Urb failed %08X\n", status);
    return false;
}

bool ProxyClient::GetConfigureDescriptor(std::uint64_t deviceContext,
                                         std::span<std::uint8_t> buffer) {
    ControlUrb u;
    u.function = kUrbFunctionGetDescriptorFromDevice;
    u.transferBufferLength = static_cast<std::uint32_t>(buffer.size());
    u.transferBuffer = AddressOf(buffer.data());
    u.descriptorType = 2;
    std::uint32_t status = 0, transferred = 0;
    const bool sent = Transfer(deviceContext, u, kDefaultUrbTimeoutMs, status, transferred);
    // Every byte of the buffer must arrive, so the caller sizes it to the length it expects.
    if (sent && status == 0 && transferred == buffer.size()) return true;
    log_.Printf("GetConfigureDescriptor failed, UrbStatus %08X\n", status);
    return false;
}

bool ProxyClient::ControlRequest(std::uint64_t deviceContext, std::uint16_t function,
                                 std::uint8_t bmRequestType, std::uint8_t bRequest,
                                 std::uint16_t wValue, std::uint16_t wIndex,
                                 std::span<std::uint8_t> buffer, bool in,
                                 std::uint32_t* transferred, std::uint32_t timeoutMs,
                                 const char* failureLine) {
    ControlUrb u;
    u.function = function;
    u.transferFlags = in ? kTransferDirectionIn : 0;
    u.transferBufferLength = static_cast<std::uint32_t>(buffer.size());
    u.transferBuffer = AddressOf(buffer.data());
    u.requestType = bmRequestType;
    u.request = bRequest;
    u.value = wValue;
    u.index = wIndex;
    std::uint32_t status = 0, moved = 0;
    const bool sent = Transfer(deviceContext, u, timeoutMs, status, moved);
    // A short transfer still counts as success here; only the send and the status decide.
    // `transferred` is optional.
    if (sent && status == 0) {
        if (transferred) *transferred = moved;
        return true;
    }
    // failureLine is used as the printf format, with the status as its one argument.
    log_.Printf(failureLine, status);
    return false;
}

bool ProxyClient::UvcControlRequest(std::uint64_t deviceContext, std::uint8_t bmRequestType,
                                    std::uint8_t bRequest, std::uint8_t controlSelector,
                                    std::uint8_t unitId, std::uint8_t interfaceNumber,
                                    std::span<std::uint8_t> buffer, bool in,
                                    std::uint32_t* transferred, std::uint32_t timeoutMs) {
    // The selector goes in wValue's high byte; wIndex holds the unit id high and the interface
    // low. For example, selector 0x02, unit 0x04 and interface 1 give wValue 0x0200 and wIndex
    // 0x0401.
    return ControlRequest(deviceContext, kUrbFunctionClassInterface, bmRequestType, bRequest,
                          static_cast<std::uint16_t>(controlSelector << 8),
                          static_cast<std::uint16_t>(unitId << 8 | interfaceNumber), buffer, in,
                          transferred, timeoutMs, "UvcControlRequest failed, UrbStatus %08X\n");
}

bool ProxyClient::UsbVendorRequest(std::uint64_t deviceContext, std::uint8_t bmRequestType,
                                   std::uint8_t bRequest, std::uint16_t wValue,
                                   std::uint16_t wIndex, std::span<std::uint8_t> buffer, bool in,
                                   std::uint32_t* transferred, std::uint32_t timeoutMs) {
    // Every vendor request is logged before it is sent, whatever its outcome.
    log_.Printf("requestType is 0x%02x, request is 0x%02x\n", bmRequestType, bRequest);
    return ControlRequest(deviceContext, kUrbFunctionVendorDevice, bmRequestType, bRequest, wValue,
                          wIndex, buffer, in, transferred, timeoutMs,
                          "UsbVendorRequest failed, UrbStatus %08X\n");
}

}  // namespace ovra::brx
