/*
 * Drives one HID device through its Linux hidraw node. Open checks that the node still belongs to
 * the enumerated vendor and product, parses its report descriptor and creates an eventfd for
 * cancelling reads. Writes and input-report requests go through Call: a steps function runs on a
 * BoundedCallRunner thread with a Transfers object, which holds the node through a shared Node and
 * writes into a shared Record. The caller's thread reads that Record back once the runner returns
 * or gives up. ReadInputReport instead polls the node and the eventfd on the caller's own thread,
 * and CancelReads wakes it.
 */
#include "platform/linux/hid/HidrawDevice.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "platform/linux/hid/HidrawErrors.h"
#include "platform/linux/hid/ReportDescriptor.h"

namespace ovra {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The size field of an ioctl request has 14 bits.
constexpr std::size_t kMaxIoctlSize = (1u << 14) - 1;

// Appended only to permission-denied errors from open.
const char* kUdevRuleHint =
    "install packaging/udev/70-ovra.rules into /etc/udev/rules.d/, then run "
    "'udevadm control --reload && udevadm trigger' or re-plug the device";

// Retries only on EINTR; any other failure returns with errno intact for the caller to report.
int IoctlRetrying(int fd, unsigned long request, void* arg) {
    int result;
    do {
        result = ::ioctl(fd, request, arg);
    } while (result < 0 && errno == EINTR);
    return result;
}

// Reads the descriptor and parses it; logs and fails on anything odd.
bool LearnCapabilities(int fd, const std::string& node, DebugLog& log, HidCapabilities& caps) {
    int size = 0;
    if (IoctlRetrying(fd, HIDIOCGRDESCSIZE, &size) < 0) {
        log.Printf("hidraw: cannot read the report descriptor size of %s: %s\n", node.c_str(),
                   std::strerror(errno));
        return false;
    }
    // Zero, negative and oversized sizes are refused before the descriptor is read.
    if (size <= 0 || static_cast<std::size_t>(size) > kMaxReportDescriptorSize) {
        log.Printf("hidraw: %s reports a report descriptor of %d bytes; refusing it\n", node.c_str(), size);
        return false;
    }
    // The structure carries a fixed-size value array, so it is allocated on the heap.
    auto descriptor = std::make_unique<hidraw_report_descriptor>();
    // The kernel copies this many bytes of the descriptor.
    descriptor->size = static_cast<std::uint32_t>(size);
    if (IoctlRetrying(fd, HIDIOCGRDESC, descriptor.get()) < 0) {
        log.Printf("hidraw: cannot read the report descriptor of %s: %s\n", node.c_str(),
                   std::strerror(errno));
        return false;
    }
    const ReportDescriptorParse parse = ParseReportDescriptor(
        std::span<const std::uint8_t>(descriptor->value, std::min<std::size_t>(descriptor->size, sizeof descriptor->value)));
    if (!parse.ok) {
        log.Printf("hidraw: the report descriptor of %s is malformed at byte %zu: %s\n", node.c_str(),
                   parse.errorOffset, parse.error);
        return false;
    }
    caps = parse.capabilities;
    return true;
}

// A zero-timeout poll that never blocks. It is true only when hang-up, error or invalid-descriptor
// bits are reported.
bool NodeHungUp(int fd) {
    pollfd entry{fd, POLLOUT, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

// Owns the descriptor and closes it on destruction. The device and every Transfers share it, so a
// transfer that outlives the device keeps the fd open until it returns.
class HidrawDevice::Node {
public:
    explicit Node(int descriptor) : fd(descriptor) {}
    ~Node() { ::close(fd); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    const int fd;
};

std::unique_ptr<HidrawDevice> HidrawDevice::Open(const HidDeviceInfo& info, DebugLog& log,
                                                 HidStatus& status) {
    // O_NONBLOCK makes a read with nothing queued fail with EAGAIN, which ReadInputReport waits
    // out.
    const int fd = ::open(info.node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        status = StatusFromErrno(error, HidrawCall::Open);
        if (status == HidStatus::AccessDenied)
            log.Printf("hidraw: permission denied opening %s (%04x:%04x); %s\n", info.node.c_str(),
                       info.vendorId, info.productId, kUdevRuleHint);
        else
            log.Printf("hidraw: cannot open %s: %s\n", info.node.c_str(), std::strerror(error));
        return nullptr;
    }
    // The node may have been handed to another device since the enumeration.
    hidraw_devinfo raw{};
    if (IoctlRetrying(fd, HIDIOCGRAWINFO, &raw) < 0) {
        const int error = errno;
        // If the node vanished between enumeration and open, that is reported as NotFound; any
        // other ioctl failure is IoError.
        status = StatusFromErrno(error, HidrawCall::Ioctl) == HidStatus::Gone ? HidStatus::NotFound
                                                                                : HidStatus::IoError;
        log.Printf("hidraw: cannot identify %s: %s\n", info.node.c_str(), std::strerror(error));
        ::close(fd);
        return nullptr;
    }
    // hidraw_devinfo holds signed fields, so both sides are compared as 16-bit unsigned values.
    if (static_cast<std::uint16_t>(raw.vendor) != info.vendorId ||
        static_cast<std::uint16_t>(raw.product) != info.productId) {
        log.Printf("hidraw: %s is now %04x:%04x, not the enumerated %04x:%04x\n", info.node.c_str(),
                   static_cast<std::uint16_t>(raw.vendor), static_cast<std::uint16_t>(raw.product),
                   info.vendorId, info.productId);
        status = HidStatus::NotFound;
        ::close(fd);
        return nullptr;
    }
    HidCapabilities caps;
    if (!LearnCapabilities(fd, info.node, log, caps)) {
        status = HidStatus::IoError;
        ::close(fd);
        return nullptr;
    }
    // Until the Node exists, each failure path closes fd itself.
    const int cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancelFd < 0) {
        log.Printf("hidraw: cannot create an eventfd for %s: %s\n", info.node.c_str(), std::strerror(errno));
        status = HidStatus::IoError;
        ::close(fd);
        return nullptr;
    }
    status = HidStatus::Ok;
    return std::unique_ptr<HidrawDevice>(
        new HidrawDevice(info, caps, std::make_shared<const Node>(fd), cancelFd, log));
}

HidrawDevice::HidrawDevice(HidDeviceInfo info, HidCapabilities capabilities,
                           std::shared_ptr<const Node> node, int cancelFd, DebugLog& log)
    : info_(std::move(info)),
      capabilities_(capabilities),
      node_(std::move(node)),
      fd_(node_->fd),
      cancelFd_(cancelFd),
      log_(log),
      runner_(std::make_unique<BoundedCallRunner>()) {}

HidrawDevice::~HidrawDevice() {
    // Never waits for a transfer that timed out and is still stuck in the USB
    // core (up to its 5 s time-out): that transfer holds the node open and
    // closes it when it ends.
    runner_.reset();
    ::close(cancelFd_);
}

bool HidrawDevice::HungUp() const { return NodeHungUp(fd_); }

HidStatus HidrawDevice::Unfinished(BoundedCallRunner::Outcome outcome, const char* transfer,
                                   std::chrono::milliseconds timeout) {
    // Busy means nothing was sent because an earlier call is still stuck; otherwise this call
    // itself was abandoned.
    if (outcome == BoundedCallRunner::Outcome::Busy)
        log_.Printf("hidraw: %s %s not sent: an earlier transfer is still stuck after %lld ms\n", transfer,
                    info_.node.c_str(), static_cast<long long>(timeout.count()));
    else
        log_.Printf("hidraw: %s %s not completed within %lld ms; abandoned (it cannot be cancelled, "
                    "the USB core ends it)\n",
                    transfer, info_.node.c_str(), static_cast<long long>(timeout.count()));
    // A hung-up node turns the timeout into Gone, so callers can tell removal from a slow device.
    return HungUp() ? HidStatus::Gone : HidStatus::Timeout;
}

// The transfers of one call to the runner, made on the runner's thread. Owns
// everything it touches: the call may go on after its caller gave it up and
// the handle is gone. It then sends nothing more and writes nothing more into
// the record, which its caller reads once the call returned or was given up.
class HidrawDevice::Transfers final : public HidSequenceSteps {
public:
    // What the caller learns. Written only while the caller still waits and
    // no transfer is open, so the caller can read it as soon as it returns.
    struct Record {
        std::vector<std::string> lines;  // log lines, in order
        HidStatus lastFailure = HidStatus::Ok;
        // Call presets this to the first transfer's kind, so a Busy report still names one.
        const char* transfer = kWriteName;  // the kind of the transfer last begun, and its bound
        std::chrono::milliseconds bound{0};
        // Written only when the call was not abandoned, so it is read only for a Done outcome.
        bool succeeded = false;  // the steps' result; only when the call was Done
    };
    static constexpr const char* kWriteName = "output report to";
    static constexpr const char* kInputName = "input report request to";

    Transfers(BoundedCallRunner::Steps& steps, std::shared_ptr<const Node> node, std::string name,
              HidCapabilities capabilities, std::chrono::milliseconds writeTimeout, Clock* clock,
              Record& record)
        : steps_(steps),
          node_(std::move(node)),
          name_(std::move(name)),
          capabilities_(capabilities),
          writeTimeout_(writeTimeout),
          clock_(clock),
          record_(record) {}

    // The form used by sequences: each write gets its own bound, counted from when it starts.
    bool Write(std::span<const std::uint8_t> report) override {
        return Write(report, SteadyClock::now() + writeTimeout_);
    }

    bool Write(std::span<const std::uint8_t> report, SteadyClock::time_point deadline) {
        // Once a transfer was abandoned, every later step returns false and writes nothing.
        if (givenUp_) return false;
        // An outputReportByteLength of 0 means the descriptor gave no length, so only the general
        // cap applies. With a length of 65, a 70-byte report is refused.
        if (report.empty() || report.size() > kMaxReportByteLength ||
            (capabilities_.outputReportByteLength != 0 && report.size() > capabilities_.outputReportByteLength)) {
            Log("hidraw: refusing a %zu-byte output report for %s (its reports have %u bytes)\n", report.size(),
                name_.c_str(), capabilities_.outputReportByteLength);
            return Failed(HidStatus::InvalidArgument);
        }
        // A false Begin means the caller gave up: nothing is sent and the record is not touched.
        if (!BeginTransfer(kWriteName, writeTimeout_, deadline)) return false;
        // End closes the open transfer, and Gone is recorded only if the caller still waits.
        if (NodeHungUp(node_->fd)) return EndTransfer() && Failed(HidStatus::Gone);
        ssize_t result;
        do {
            result = ::write(node_->fd, report.data(), report.size());
        } while (result < 0 && errno == EINTR);
        // errno is saved before EndTransfer, whose locking could change it.
        const int error = result < 0 ? errno : 0;
        // If the caller gave up during the write, the result is dropped without touching the
        // record.
        if (!EndTransfer()) return false;
        if (result < 0) {
            Log("hidraw: output report to %s failed: %s\n", name_.c_str(), std::strerror(error));
            return Failed(StatusFromErrno(error, HidrawCall::Write));
        }
        if (static_cast<std::size_t>(result) != report.size()) {
            Log("hidraw: output report to %s sent %zd of %zu bytes\n", name_.c_str(), result, report.size());
            return Failed(HidStatus::IoError);
        }
        return true;
    }

    bool GetInputReport(std::span<std::uint8_t> buffer, std::size_t& length) override {
        // The sequence form of the input request, bounded by kInputReportTimeout from now.
        return GetInputReport(buffer, length, SteadyClock::now() + kInputReportTimeout);
    }

    bool GetInputReport(std::span<std::uint8_t> buffer, std::size_t& length, SteadyClock::time_point deadline) {
        length = 0;
        if (givenUp_) return false;
        if (buffer.empty()) return Failed(HidStatus::InvalidArgument);
        // The ioctl size field allows 16383 bytes, so a 20000-byte buffer requests only 16383.
        const std::size_t size = std::min(buffer.size(), kMaxIoctlSize);
        if (!BeginTransfer(kInputName, kInputReportTimeout, deadline)) return false;
        if (NodeHungUp(node_->fd)) return EndTransfer() && Failed(HidStatus::Gone);
        // The request goes into a buffer of our own: the caller's may be gone
        // by the time an abandoned request returns.
        bytes_.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
        // The buffer's leading bytes go in with the request: hidraw takes the report number from
        // the first byte.
        const int result = IoctlRetrying(node_->fd, HIDIOCGINPUT(bytes_.size()), bytes_.data());
        const int error = result < 0 ? errno : 0;
        if (!EndTransfer()) return false;
        if (result < 0) {
            Log("hidraw: input report from %s failed: %s\n", name_.c_str(), std::strerror(error));
            return Failed(StatusFromErrno(error, HidrawCall::Ioctl));
        }
        // A successful ioctl returns the byte count of the report.
        const auto answered = static_cast<std::size_t>(result);
        // An answer longer than was requested is treated as an I/O error.
        if (answered > size) {
            Log("hidraw: %s answered %zu bytes for a %zu-byte input report buffer\n", name_.c_str(), answered,
                size);
            return Failed(HidStatus::IoError);
        }
        // The caller's buffer is written only after End confirmed that the caller still waits.
        std::copy_n(bytes_.begin(), answered, buffer.begin());
        length = answered;
        return true;
    }

    void Sleep(Clock::Duration duration) override {
        // Between transfers the caller cannot have given up (it waits out
        // these gaps), so its clock is still there.
        if (!givenUp_ && clock_ != nullptr) clock_->SleepFor(duration);
    }

private:
    // The kind and bound are recorded before Begin, so a caller that times out on this transfer
    // can name it in its log.
    bool BeginTransfer(const char* transfer, std::chrono::milliseconds bound, SteadyClock::time_point deadline) {
        record_.transfer = transfer;
        record_.bound = bound;
        givenUp_ = !steps_.Begin(deadline);
        return !givenUp_;
    }
    bool EndTransfer() {
        givenUp_ = !steps_.End();
        return !givenUp_;
    }
    // Records the status and returns false, so that "return Failed(...)" both records and fails.
    bool Failed(HidStatus status) {
        record_.lastFailure = status;
        return false;
    }
    // Format positions 2 and 3 count the implicit this. Lines are kept in the record and logged by
    // Call on the caller's thread.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        record_.lines.push_back(FormatString(format, args));
        va_end(args);
    }

    // Lives on the runner thread only for the duration of one call.
    BoundedCallRunner::Steps& steps_;
    const std::shared_ptr<const Node> node_;
    const std::string name_;
    const HidCapabilities capabilities_;
    const std::chrono::milliseconds writeTimeout_;
    Clock* const clock_;
    Record& record_;
    // The buffer for the input request, owned here so that an abandoned ioctl never writes into
    // the caller's memory.
    std::vector<std::uint8_t> bytes_;
    bool givenUp_ = false;
};

HidStatus HidrawDevice::Call(const std::function<bool(Transfers&)>& steps, const char* firstTransfer,
                             std::chrono::milliseconds writeTimeout, Clock* clock,
                             SteadyClock::time_point startDeadline) {
    // Shared with the lambda, which may keep running after this function returns.
    auto record = std::make_shared<Transfers::Record>();
    record->transfer = firstTransfer;
    // startDeadline bounds only the wait for an earlier stuck call; past it, the outcome is Busy.
    const auto outcome = runner_->RunSteps(
        [record, steps, node = node_, name = info_.node, caps = capabilities_, writeTimeout,
         clock](BoundedCallRunner::Steps& runnerSteps) {
            Transfers transfers(runnerSteps, node, name, caps, writeTimeout, clock, *record);
            const bool succeeded = steps(transfers);
            // Dropped unless the caller still waits: then nothing else writes the record.
            if (!runnerSteps.Abandoned()) record->succeeded = succeeded;
        },
        startDeadline);
    // After a timeout, this holds only the lines written before the abandoned transfer began.
    for (const std::string& line : record->lines) log_.Write(line);
    // Busy reports the write timeout; TimedOut reports the bound of the transfer that was open.
    if (outcome == BoundedCallRunner::Outcome::Busy) return Unfinished(outcome, record->transfer, writeTimeout);
    if (outcome == BoundedCallRunner::Outcome::TimedOut) return Unfinished(outcome, record->transfer, record->bound);
    if (record->succeeded) return HidStatus::Ok;
    // Steps that returned false without recording a failure, as a sequence can, map to IoError.
    return record->lastFailure == HidStatus::Ok ? HidStatus::IoError : record->lastFailure;
}

HidStatus HidrawDevice::WriteOutputReport(std::span<const std::uint8_t> report,
                                          std::chrono::milliseconds timeout) {
    // A negative timeout is treated as zero, which puts the deadline at now.
    timeout = std::max(timeout, std::chrono::milliseconds(0));
    const auto deadline = SteadyClock::now() + timeout;
    // The report is copied: an abandoned write may outlive the caller's buffer.
    std::vector<std::uint8_t> bytes(report.begin(), report.end());
    // The same deadline bounds the write itself and the wait for the runner to be free.
    return Call([bytes = std::move(bytes), deadline](Transfers& t) { return t.Write(bytes, deadline); },
                Transfers::kWriteName, timeout, nullptr, deadline);
}

HidStatus HidrawDevice::GetInputReport(std::span<std::uint8_t> buffer, std::size_t& length) {
    length = 0;
    const auto deadline = SteadyClock::now() + kInputReportTimeout;
    // Filled on the runner's thread only while this caller waits.
    auto answer = std::make_shared<std::vector<std::uint8_t>>(buffer.begin(), buffer.end());
    auto answered = std::make_shared<std::size_t>(0);
    const HidStatus status = Call(
        [answer, answered, deadline](Transfers& t) { return t.GetInputReport(*answer, *answered, deadline); },
        Transfers::kInputName, kInputReportTimeout, nullptr, deadline);
    if (status != HidStatus::Ok) return status;
    // The answer is copied back only on Ok, and then only the bytes that were answered.
    std::copy_n(answer->begin(), *answered, buffer.begin());
    length = *answered;
    return HidStatus::Ok;
}

HidStatus HidrawDevice::RunSequence(HidSequence sequence, std::chrono::milliseconds writeTimeout, Clock& clock) {
    writeTimeout = std::max(writeTimeout, std::chrono::milliseconds(0));
    // The caller's clock serves the Sleep steps between transfers, while each transfer takes its
    // own bound when it begins.
    return Call([sequence = std::move(sequence)](Transfers& t) { return sequence(t); }, Transfers::kWriteName,
                writeTimeout, &clock, SteadyClock::now() + writeTimeout);
}

// Runs on the caller's thread, without the runner. A negative timeout waits with no limit.
HidStatus HidrawDevice::ReadInputReport(std::span<std::uint8_t> buffer, std::size_t& length,
                                        std::chrono::milliseconds timeout) {
    length = 0;
    if (buffer.empty()) return HidStatus::InvalidArgument;
    const bool unlimited = timeout.count() < 0;
    const auto deadline = SteadyClock::now() + (unlimited ? std::chrono::milliseconds(0) : timeout);
    for (;;) {
        int waitMs = -1;
        if (!unlimited) {
            // Rounding up keeps 0.4 ms left from becoming a zero-timeout busy poll; the clamp
            // keeps the value inside an int.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
            waitMs = static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 1 << 30)));
        }
        pollfd entries[2] = {{fd_, POLLIN, 0}, {cancelFd_, POLLIN, 0}};
        const int ready = ::poll(entries, 2, waitMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            log_.Printf("hidraw: waiting for %s failed: %s\n", info_.node.c_str(), std::strerror(errno));
            return HidStatus::IoError;
        }
        // Cancellation is checked before data. This code never drains the eventfd, so after
        // CancelReads every later call here returns Interrupted at once.
        if (entries[1].revents != 0) return HidStatus::Interrupted;
        // A hang-up or error on the node means the device is gone, even if data is also flagged.
        if (entries[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return HidStatus::Gone;
        if (entries[0].revents & POLLIN) {
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got > 0) {
                length = static_cast<std::size_t>(got);
                return HidStatus::Ok;
            }
            if (got == 0) return HidStatus::Gone;  // end of file: the node was hung up
            // EAGAIN (another reader took the report) and EINTR fall through to another poll.
            if (errno != EAGAIN && errno != EINTR) {
                const int error = errno;
                const HidStatus status = StatusFromErrno(error, HidrawCall::Read);
                if (status != HidStatus::Gone)
                    log_.Printf("hidraw: reading %s failed: %s\n", info_.node.c_str(), std::strerror(error));
                return status;
            }
            // Another reader took the report, or a signal: wait again.
        }
        // The deadline is checked after each wake-up, so a zero timeout polls only once.
        if (!unlimited && SteadyClock::now() >= deadline) return HidStatus::Timeout;
    }
}

// Can be called from another thread to wake a blocked ReadInputReport through its poll on
// cancelFd_.
void HidrawDevice::CancelReads() {
    const std::uint64_t one = 1;
    // A full counter still leaves the eventfd readable, so a failed write is harmless.
    [[maybe_unused]] const ssize_t written = ::write(cancelFd_, &one, sizeof one);
}

}  // namespace ovra
