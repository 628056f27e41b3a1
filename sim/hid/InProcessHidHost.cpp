/*
 * Simulates a host's hidraw devices in one process: Add registers a device model under a generated
 * node name, Open hands out handles, and Remove or an unplugging model marks the device gone. Each
 * device lives in a shared Slot held by both the host's list and every open handle, so a removed
 * device stays valid for handles still open. Writes go straight to the model, and the answers it
 * queues are copied into each open handle's own queue, from which ReadInputReport takes them.
 * Where both locks are held, the host mutex is taken before the slot mutex.
 */
#include "sim/hid/InProcessHidHost.h"

#include <algorithm>
#include <condition_variable>
#include <deque>

namespace ovra::sim {

// Declared ahead so Slot can list its handles; the Slot methods that call into handles are defined
// after the class.
class SimHidDevice;

// Shared state of one simulated device, owned jointly by the host's slot list and each handle
// opened on it.
struct InProcessHidHost::Slot {
    std::shared_ptr<HidDeviceModel> model;
    HidDeviceInfo info;
    HidCapabilities capabilities;
    Clock* clock = nullptr;

    std::mutex mutex;  // guards everything below
    bool gone = false;
    // Set by DenyAccess and checked only by Open, so handles already open keep working.
    bool denied = false;
    // Raw pointers to the open handles: each handle adds itself on construction and erases itself
    // on destruction under the mutex, so Distribute and MarkGone only reach handles still alive.
    std::vector<SimHidDevice*> handles;

    void MarkGone();
    void Distribute(std::vector<std::uint8_t> report);
};

// One open handle. Interrupt-in reports reach every open handle, as with
// hidraw, where each open file gets its own copy.
class SimHidDevice final : public HidDevice {
public:
    explicit SimHidDevice(std::shared_ptr<InProcessHidHost::Slot> slot) : slot_(std::move(slot)) {
        std::lock_guard lock(slot_->mutex);
        slot_->handles.push_back(this);
    }
    ~SimHidDevice() override {
        std::lock_guard lock(slot_->mutex);
        std::erase(slot_->handles, this);
    }

    const HidDeviceInfo& Info() const override { return slot_->info; }
    const HidCapabilities& Capabilities() const override { return slot_->capabilities; }

    HidStatus WriteOutputReport(std::span<const std::uint8_t> report,
                                std::chrono::milliseconds timeout) override {
        // Empty reports are refused before the gone check, so an empty write to an unplugged
        // device still gives InvalidArgument.
        if (report.empty()) return HidStatus::InvalidArgument;
        if (IsGone()) return HidStatus::Gone;
        // The model is called without the slot mutex held; Distribute and MarkGone take it
        // themselves.
        const ModelReply reply = slot_->model->OnOutputReport(report);
        switch (reply.action) {
            // On acceptance every report the model has queued is drained and copied to each open
            // handle, this one included, before the write returns, so a read after Ok finds the
            // answer already waiting.
            case ModelAction::Accept:
                while (auto in = slot_->model->TakeInterruptReport()) slot_->Distribute(std::move(*in));
                return HidStatus::Ok;
            case ModelAction::Reject: return HidStatus::IoError;
            case ModelAction::NoAnswer:
                // NoAnswer and Unplug spend the whole timeout on the simulated clock when there is
                // one; without a clock they return at once.
                if (slot_->clock) slot_->clock->SleepFor(timeout);
                return HidStatus::Timeout;
            case ModelAction::Unplug:
                // The write hangs until the bound, then the device is gone.
                if (slot_->clock) slot_->clock->SleepFor(timeout);
                slot_->MarkGone();
                return HidStatus::Timeout;
        }
        // Reached only for an action value outside the enumeration.
        return HidStatus::IoError;
    }

    HidStatus GetInputReport(std::span<std::uint8_t> buffer, std::size_t& length) override {
        length = 0;
        if (buffer.empty()) return HidStatus::InvalidArgument;
        if (IsGone()) return HidStatus::Gone;
        const ModelReply reply = slot_->model->OnGetInputReport(buffer);
        switch (reply.action) {
            case ModelAction::Accept:
                // Clamped so a model claiming more bytes than fit, say 40 into a 32-byte buffer,
                // reports 32.
                length = std::min(reply.length, buffer.size());
                return HidStatus::Ok;
            case ModelAction::Reject: return HidStatus::IoError;
            case ModelAction::NoAnswer: return HidStatus::Timeout;
            // Here Unplug answers Gone at once, unlike a write, which first waits out its timeout.
            case ModelAction::Unplug: slot_->MarkGone(); return HidStatus::Gone;
        }
        return HidStatus::IoError;
    }

    HidStatus ReadInputReport(std::span<std::uint8_t> buffer, std::size_t& length,
                              std::chrono::milliseconds timeout) override {
        length = 0;
        // queue_ and cancelled_ are guarded by the slot mutex, which Push and CancelReads hold
        // while changing them.
        std::unique_lock lock(slot_->mutex);
        const auto ready = [&] { return cancelled_ || slot_->gone || !queue_.empty(); };
        // A negative timeout waits without bound; a zero timeout only checks once.
        if (timeout.count() < 0)
            wake_.wait(lock, ready);
        else if (!wake_.wait_for(lock, timeout, ready))
            return HidStatus::Timeout;
        // Cancellation wins over queued reports and stays set, so every later read on this handle
        // also returns Interrupted.
        if (cancelled_) return HidStatus::Interrupted;
        // Reports already queued are handed out before Gone, so answers that arrived before an
        // unplug can still be read; a longer report is cut to the buffer size.
        if (!queue_.empty()) {
            const auto& report = queue_.front();
            length = std::min(report.size(), buffer.size());
            std::copy_n(report.begin(), length, buffer.begin());
            queue_.pop_front();
            return HidStatus::Ok;
        }
        return HidStatus::Gone;
    }

    HidStatus RunSequence(HidSequence sequence, std::chrono::milliseconds writeTimeout,
                            Clock& clock) override {
        return RunSequenceInline(*this, sequence, writeTimeout, clock);
    }
    void CancelReads() override {
        std::lock_guard lock(slot_->mutex);
        cancelled_ = true;
        wake_.notify_all();
    }

    // Called with the slot's mutex held.
    void Push(std::vector<std::uint8_t> report) {
        queue_.push_back(std::move(report));
        wake_.notify_all();
    }
    // Lets blocked readers see gone and return Gone instead of waiting on; MarkGone calls it with
    // the slot mutex held.
    void Wake() { wake_.notify_all(); }

private:
    bool IsGone() {
        std::lock_guard lock(slot_->mutex);
        return slot_->gone;
    }

    std::shared_ptr<InProcessHidHost::Slot> slot_;
    std::condition_variable wake_;
    std::deque<std::vector<std::uint8_t>> queue_;
    bool cancelled_ = false;
};

void InProcessHidHost::Slot::MarkGone() {
    std::lock_guard lock(mutex);
    gone = true;
    for (auto* handle : handles) handle->Wake();
}

void InProcessHidHost::Slot::Distribute(std::vector<std::uint8_t> report) {
    std::lock_guard lock(mutex);
    // Each handle gets its own copy of the report.
    for (auto* handle : handles) handle->Push(report);
}

InProcessHidHost::InProcessHidHost(Clock* clock) : clock_(clock) {}
InProcessHidHost::~InProcessHidHost() = default;

HidDeviceInfo InProcessHidHost::Add(std::shared_ptr<HidDeviceModel> model,
                                    HidCapabilities capabilities) {
    auto slot = std::make_shared<Slot>();
    slot->info.vendorId = model->VendorId();
    slot->info.productId = model->ProductId();
    slot->model = std::move(model);
    slot->capabilities = capabilities;
    slot->clock = clock_;
    std::lock_guard lock(mutex_);
    // Names come from a counter that only grows, so a later Add does not reuse a removed device's
    // name; the sysPath is the node under "sim/".
    slot->info.node = "sim-hidraw" + std::to_string(nextIndex_++);
    slot->info.sysPath = "sim/" + slot->info.node;
    slots_.push_back(slot);
    return slot->info;
}

void InProcessHidHost::Remove(const std::string& node) {
    std::shared_ptr<Slot> removed;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(slots_.begin(), slots_.end(),
                                     [&](const auto& s) { return s->info.node == node; });
        if (it == slots_.end()) return;
        removed = *it;
        slots_.erase(it);
    }
    // Marked gone after the host mutex is released, which wakes blocked readers; open handles keep
    // the slot alive.
    removed->MarkGone();
}

void InProcessHidHost::DenyAccess(const std::string& node) {
    std::lock_guard lock(mutex_);
    for (auto& slot : slots_) {
        if (slot->info.node != node) continue;
        std::lock_guard slotLock(slot->mutex);
        slot->denied = true;
    }
}

// Only devices still in the list are counted, so handles left open on removed devices do not show
// here.
std::size_t InProcessHidHost::OpenHandles() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& slot : slots_) {
        std::lock_guard slotLock(slot->mutex);
        count += slot->handles.size();
    }
    return count;
}

std::vector<HidDeviceInfo> InProcessHidHost::Enumerate() {
    std::lock_guard lock(mutex_);
    std::vector<HidDeviceInfo> infos;
    for (const auto& slot : slots_) {
        std::lock_guard slotLock(slot->mutex);
        // Devices marked gone by an unplug stay in the list but are hidden from enumeration.
        if (!slot->gone) infos.push_back(slot->info);
    }
    return infos;
}

std::unique_ptr<HidDevice> InProcessHidHost::Open(const HidDeviceInfo& info, HidStatus& status) {
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard lock(mutex_);
        // Lookup is by node name alone; the other fields of info are not compared.
        for (const auto& s : slots_)
            if (s->info.node == info.node) slot = s;
    }
    if (!slot) {
        status = HidStatus::NotFound;
        return nullptr;
    }
    {
        std::lock_guard slotLock(slot->mutex);
        if (slot->gone) {
            status = HidStatus::NotFound;
            return nullptr;
        }
        if (slot->denied) {
            status = HidStatus::AccessDenied;
            return nullptr;
        }
    }
    status = HidStatus::Ok;
    return std::make_unique<SimHidDevice>(std::move(slot));
}

}  // namespace ovra::sim
