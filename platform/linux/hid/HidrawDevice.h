#pragma once
// HidDevice on a Linux /dev/hidrawN node.
//  - writes and on-demand input reports run through a BoundedCallRunner, so the
//    caller never waits longer than its timeout (500 ms for input reports). A
//    transfer past its timeout is abandoned, not cancelled: the kernel cannot
//    cancel it, so it keeps the node open until the USB core gives up on it,
//    while the handle itself can be destroyed at once;
//  - a sequence (RunSequence) is one call to the runner for all its transfers
//    and waits: one hand-over per operation instead of one per report;
//  - interrupt-in reports are read after poll() on the node and an eventfd, so
//    CancelReads() ends a waiting reader at once; a read never takes more bytes
//    than the caller's buffer holds;
//  - POLLHUP/POLLERR on the node, ENODEV on a write and EIO on a read mean the
//    device is gone.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/DebugLog.h"
#include "platform/HidDevice.h"
#include "platform/linux/hid/BoundedCallRunner.h"

namespace ovra {

class HidrawDevice final : public HidDevice {
public:
    // How long GetInputReport waits for the device (the port has no timeout
    // argument; a device answers a GET_REPORT within a few milliseconds).
    static constexpr std::chrono::milliseconds kInputReportTimeout{500};

    // Opens `info.node`, checks that it still is the enumerated device and
    // learns its report lengths. Null with `status` set when it cannot.
    static std::unique_ptr<HidrawDevice> Open(const HidDeviceInfo& info, DebugLog& log,
                                              HidStatus& status);
    ~HidrawDevice() override;
    HidrawDevice(const HidrawDevice&) = delete;
    HidrawDevice& operator=(const HidrawDevice&) = delete;

    const HidDeviceInfo& Info() const override { return info_; }
    const HidCapabilities& Capabilities() const override { return capabilities_; }
    HidStatus WriteOutputReport(std::span<const std::uint8_t> report,
                                std::chrono::milliseconds timeout) override;
    HidStatus GetInputReport(std::span<std::uint8_t> buffer, std::size_t& length) override;
    HidStatus ReadInputReport(std::span<std::uint8_t> buffer, std::size_t& length,
                              std::chrono::milliseconds timeout) override;
    HidStatus RunSequence(HidSequence sequence, std::chrono::milliseconds writeTimeout, Clock& clock) override;
    void CancelReads() override;

private:
    // The node's descriptor, closed by whoever lets go of it last: the handle
    // or a transfer it abandoned.
    class Node;
    // The transfers of one call, made on the runner's thread.
    class Transfers;

    // Runs `steps` as one call to the runner; logs what its transfers
    // reported. `firstTransfer` names the kind of their first transfer for a
    // call that cannot start; `clock` (may be null) takes the waits between
    // transfers.
    HidStatus Call(const std::function<bool(Transfers&)>& steps, const char* firstTransfer,
                   std::chrono::milliseconds writeTimeout, Clock* clock,
                   std::chrono::steady_clock::time_point startDeadline);

    HidrawDevice(HidDeviceInfo info, HidCapabilities capabilities, std::shared_ptr<const Node> node,
                 int cancelFd, DebugLog& log);
    bool HungUp() const;
    // Logs a transfer that did not finish in time and says what it means now.
    HidStatus Unfinished(BoundedCallRunner::Outcome outcome, const char* transfer,
                         std::chrono::milliseconds timeout);

    HidDeviceInfo info_;
    HidCapabilities capabilities_;
    const std::shared_ptr<const Node> node_;
    const int fd_;        // node_'s descriptor
    const int cancelFd_;  // eventfd, readable once CancelReads() was called
    DebugLog& log_;
    std::unique_ptr<BoundedCallRunner> runner_;
};

}  // namespace ovra
