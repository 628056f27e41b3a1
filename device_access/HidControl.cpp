/*
 * Holds one HID device as two handles from the same enumeration entry: one for writes and
 * input-report requests, and one for a thread that drains interrupt reports. stateMutex_ guards
 * the handles, info and capabilities, and callers copy a handle out under it before use, so a
 * close can proceed while a write is in flight. writeMutex_ serialises writes and sequences.
 * CloseDevice, also run by the destructor, leaves the object ready to open again.
 */
#include "device_access/HidControl.h"

#include <algorithm>
#include <array>

namespace ovra {

HidControl::HidControl(HidEnumerator& enumerator, DebugLog& log)
    : enumerator_(enumerator), log_(log) {}

HidControl::~HidControl() { CloseDevice(); }

bool HidControl::OpenDevice(std::uint16_t vendor, std::uint16_t product) {
    // Opening always replaces the previous device, stopping its read thread first.
    if (IsOpen()) CloseDevice();
    for (const HidDeviceInfo& info : enumerator_.Enumerate()) {
        if (info.vendorId != vendor || info.productId != product) continue;
        HidStatus status = HidStatus::Ok;
        std::shared_ptr<HidDevice> writeHandle = enumerator_.Open(info, status);
        std::shared_ptr<HidDevice> readHandle;
        // The read handle is opened only if the write handle was. If either open fails, any write
        // handle is dropped and the next matching device is tried.
        if (writeHandle) readHandle = enumerator_.Open(info, status);
        if (!readHandle) {
            if (status == HidStatus::AccessDenied) {
                log_.Printf("\nCannot open HID device %s (%04x:%04x): access denied. Install the "
                            "udev rule for this device and plug it in again.\n",
                            info.node.c_str(), vendor, product);
            } else {
                log_.Printf("\nCannot open HID device %s (%04x:%04x): %s\n", info.node.c_str(),
                            vendor, product, ToString(status));
            }
            continue;
        }
        // The state is published only with both handles in hand, so IsOpen never sees a
        // half-opened device.
        std::lock_guard lock(stateMutex_);
        capabilities_ = writeHandle->Capabilities();
        info_ = info;
        writeHandle_ = std::move(writeHandle);
        readHandle_ = std::move(readHandle);
        return true;
    }
    return false;
}

std::size_t HidControl::ReadSize() const {
    std::lock_guard lock(stateMutex_);
    const std::size_t length = capabilities_.inputReportByteLength;
    // A zero report length means the capabilities are unknown, so the whole buffer is used;
    // otherwise the read never takes more than the buffer.
    return length == 0 ? kReadBufferSize : std::min(length, kReadBufferSize);
}

bool HidControl::StartReadThread() {
    // ReadSize takes stateMutex_ itself and std::mutex is not recursive, so it runs before the
    // lock. A second start while a thread exists is refused.
    const std::size_t readSize = ReadSize();
    std::lock_guard lock(stateMutex_);
    if (!readHandle_ || readThread_.joinable()) return false;
    // The thread holds its own copy of the read handle, so the handle stays valid after
    // CloseDevice moves the member out.
    readThread_ = std::thread(&HidControl::ReadLoop, this, readHandle_, readSize);
    return true;
}

void HidControl::ReadLoop(std::shared_ptr<HidDevice> handle, std::size_t readSize) {
    std::array<std::uint8_t, kReadBufferSize> buffer{};
    const std::span<std::uint8_t> target(buffer.data(), std::min(readSize, buffer.size()));
    for (;;) {
        std::size_t length = 0;
        const HidStatus status = handle->ReadInputReport(target, length, std::chrono::milliseconds(-1));
        if (status == HidStatus::Ok) {
            ++reportsDrained_;  // nothing reads interrupt reports: they are drained
            continue;
        }
        // Timeouts never end the loop. Interrupted ends it without a log line, and any other
        // status ends it with one.
        if (status == HidStatus::Timeout) continue;
        if (status != HidStatus::Interrupted)
            log_.Printf("\nHID read thread ends: %s\n", ToString(status));
        return;
    }
}

bool HidControl::WriteOutputReport(std::span<const std::uint8_t> report) {
    std::shared_ptr<HidDevice> handle;
    {
        std::lock_guard lock(stateMutex_);
        handle = writeHandle_;
    }
    // An empty report is refused without touching the device.
    if (!handle || report.empty()) return false;
    std::lock_guard writeLock(writeMutex_);
    return handle->WriteOutputReport(report, kWriteTimeout) == HidStatus::Ok;
}

bool HidControl::GetInputReport(std::span<std::uint8_t> buffer, std::size_t& length) {
    // The length is zeroed first, so it reads 0 when no device is open or the buffer is empty.
    length = 0;
    std::shared_ptr<HidDevice> handle;
    {
        std::lock_guard lock(stateMutex_);
        handle = writeHandle_;
    }
    if (!handle || buffer.empty()) return false;
    return handle->GetInputReport(buffer, length) == HidStatus::Ok;
}

namespace {

// The steps of a sequence when no device is open.
class NoDeviceSteps final : public HidSequenceSteps {
public:
    explicit NoDeviceSteps(Clock& clock) : clock_(clock) {}
    bool Write(std::span<const std::uint8_t>) override { return false; }
    bool GetInputReport(std::span<std::uint8_t>, std::size_t& length) override {
        length = 0;
        return false;
    }
    void Sleep(Clock::Duration duration) override { clock_.SleepFor(duration); }

private:
    Clock& clock_;
};

}  // namespace

bool HidControl::RunSequence(HidSequence sequence, Clock& clock) {
    std::shared_ptr<HidDevice> handle;
    {
        std::lock_guard lock(stateMutex_);
        handle = writeHandle_;
    }
    // With no device the sequence still runs, against steps that fail every write and report but
    // really sleep. Its timing is kept and its own logic decides the result.
    if (!handle) {
        NoDeviceSteps steps(clock);
        return sequence(steps);
    }
    std::lock_guard writeLock(writeMutex_);
    return handle->RunSequence(std::move(sequence), kWriteTimeout, clock) == HidStatus::Ok;
}

bool HidControl::CloseDevice() {
    std::shared_ptr<HidDevice> writeHandle;
    std::shared_ptr<HidDevice> readHandle;
    std::thread readThread;
    {
        std::lock_guard lock(stateMutex_);
        // Everything is moved out under the lock, and the lock is released before the join, so
        // other callers are not held on stateMutex_ while the thread ends.
        writeHandle = std::move(writeHandle_);
        readHandle = std::move(readHandle_);
        readThread = std::move(readThread_);
        info_.reset();
        capabilities_ = {};
    }
    // The reader waits without a time limit; cancelling its reads ends it
    // promptly, so the join is bounded and no thread is ever killed.
    if (readHandle) readHandle->CancelReads();
    if (readThread.joinable()) readThread.join();
    // A write or sequence still in flight on another thread keeps its handle
    // alive until it completes (each of its transfers bounded by
    // kWriteTimeout); one given up after a time-out lets go of it at once.
    return true;
}

bool HidControl::IsOpen() const {
    std::lock_guard lock(stateMutex_);
    return writeHandle_ != nullptr;
}

bool HidControl::ReadThreadRunning() const {
    std::lock_guard lock(stateMutex_);
    return readThread_.joinable();
}

std::optional<HidDeviceInfo> HidControl::DeviceInfo() const {
    std::lock_guard lock(stateMutex_);
    return info_;
}

HidCapabilities HidControl::Capabilities() const {
    std::lock_guard lock(stateMutex_);
    return capabilities_;
}

}  // namespace ovra
