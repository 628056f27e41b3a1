#pragma once
// Port: one opened HID device (a hidraw node on Linux). Each Open() of the
// enumerator gives an independent handle, so a reader thread can use a handle
// of its own while another thread writes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/Clock.h"

namespace ovra {

enum class HidStatus {
    Ok,
    NotFound,        // no such device (any more)
    AccessDenied,    // the node exists but we may not open it (udev rule missing)
    Timeout,         // a bounded write or read did not complete in time (it was abandoned)
    Gone,            // the device was removed while open
    Interrupted,     // CancelReads() was called
    IoError,         // any other failure of the transfer
    InvalidArgument, // report too long/short for the device, empty buffer, ...
};

const char* ToString(HidStatus status);

// What the device's report descriptor tells. Lengths include the report id
// byte, also for devices that use no report ids (then byte 0 is 0), exactly as
// the HID capability record of the system reports them.
struct HidCapabilities {
    std::uint16_t inputReportByteLength = 0;
    std::uint16_t outputReportByteLength = 0;
    std::uint16_t featureReportByteLength = 0;
    bool usesReportIds = false;
};

struct HidDeviceInfo {
    std::string node;       // device node, e.g. "/dev/hidraw3"
    std::string sysPath;    // sysfs path of the hidraw device
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// What the steps of one multi-report operation may do (HidDevice::RunSequence).
class HidSequenceSteps {
public:
    virtual ~HidSequenceSteps() = default;
    // One output report, bounded by the sequence's write timeout. False when
    // it failed, or when it was not sent because the sequence was given up.
    virtual bool Write(std::span<const std::uint8_t> report) = 0;
    // One on-demand input report, bounded as HidDevice::GetInputReport.
    virtual bool GetInputReport(std::span<std::uint8_t> buffer, std::size_t& length) = 0;
    // A protocol wait, on the clock the sequence was started with.
    virtual void Sleep(Clock::Duration duration) = 0;
};

// The steps of one operation; true when the operation succeeded. They may run
// on another thread and, once their caller gave up, after RunSequence
// returned and the handle is gone: they own everything they touch (capture by
// value) and reach the device only through `steps`.
using HidSequence = std::function<bool(HidSequenceSteps& steps)>;

class HidDevice {
public:
    virtual ~HidDevice() = default;

    virtual const HidDeviceInfo& Info() const = 0;
    virtual const HidCapabilities& Capabilities() const = 0;

    // Writes one output report (byte 0 = report id). Returns within `timeout`;
    // a transfer not completed by then is abandoned and reported as Timeout.
    // USB transfers cannot be cancelled from here: an abandoned one may still
    // reach the device later, and it delays the handle's next transfer until it
    // ends. Destroying the handle never waits for it.
    virtual HidStatus WriteOutputReport(std::span<const std::uint8_t> report,
                                        std::chrono::milliseconds timeout) = 0;

    // Fetches an input report on demand. On entry buffer[0] holds the report id;
    // on success `length` is the number of bytes the device returned.
    virtual HidStatus GetInputReport(std::span<std::uint8_t> buffer, std::size_t& length) = 0;

    // Waits for the next interrupt-in report. A negative timeout waits without
    // limit; the wait always ends promptly after CancelReads().
    virtual HidStatus ReadInputReport(std::span<std::uint8_t> buffer, std::size_t& length,
                                      std::chrono::milliseconds timeout) = 0;

    // Runs the steps of one multi-report operation, in order, with the waits
    // between them on `clock`. Each transfer is bounded as on its own (writes
    // by `writeTimeout`); the caller is never blocked longer than that past
    // the start of the transfer in progress. When a transfer does not finish
    // in time the operation is given up: the call returns Timeout (or Gone),
    // none of the later transfers is sent, and the steps end on their own.
    // Ok when the steps returned true; otherwise the status of the last
    // transfer that failed, or IoError when every transfer went through.
    virtual HidStatus RunSequence(HidSequence sequence, std::chrono::milliseconds writeTimeout,
                                  Clock& clock) = 0;

    // From any thread: every pending and later ReadInputReport on this handle
    // returns Interrupted. Used to stop a reader thread without killing it.
    virtual void CancelReads() = 0;
};

// RunSequence for a device whose transfers do not block beyond their bound
// (test doubles, in-process models): the steps run on the calling thread.
// As with a real device, a transfer that times out gives the operation up:
// later transfers are not sent and later waits not taken.
HidStatus RunSequenceInline(HidDevice& device, const HidSequence& sequence,
                            std::chrono::milliseconds writeTimeout, Clock& clock);

}  // namespace ovra
