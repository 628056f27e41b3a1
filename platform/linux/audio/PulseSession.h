#pragma once
// One connection to the sound server (with its own main loop thread), the
// default-sink watch and the sink found. Internal to the loopback adapter.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/AudioLoopback.h"
#include "platform/linux/audio/PulseLoop.h"

namespace ovra::pulse {

// Holds the main loop's lock for a scope.
class LoopLock {
public:
    explicit LoopLock(PulseLoop& loop) : loop_(loop) { loop_.Lock(); }
    ~LoopLock() { loop_.Unlock(); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    PulseLoop& loop_;
};

class PulseSession final : public LoopbackSession {
public:
    PulseSession(std::chrono::milliseconds serverTimeout, std::chrono::milliseconds packet,
                 std::chrono::milliseconds delivery, std::chrono::milliseconds pace);
    ~PulseSession() override;
    PulseSession(const PulseSession&) = delete;
    PulseSession& operator=(const PulseSession&) = delete;

    LoopbackStatus Connect();

    LoopbackStatus WatchDefaultDevice(std::function<void()> onDefaultChanged) override;
    LoopbackStatus FindDefaultDevice() override;
    std::string DeviceName() const override;
    LoopbackStatus Activate(std::function<void()> wake, std::unique_ptr<LoopbackStream>* stream) override;

    // For the stream (lock held by the caller).
    PulseLoop& Loop() const { return loop_; }
    pa_context* Context() const { return context_; }
    // Waits (lock held) until `done()` holds, the connection broke or the
    // server timeout passed. Ok when done.
    LoopbackStatus WaitLocked(const std::function<bool()>& done);
    // Waits for an operation (lock held), cancels it when it does not finish.
    LoopbackStatus WaitForOperation(pa_operation* operation);
    // The status for the connection's last error.
    LoopbackStatus LastError(LoopbackStatus fallback) const;

private:
    static void OnContextState(pa_context* context, void* self);
    static void OnServerEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);
    static void OnServerInfoForWatch(pa_context* context, const pa_server_info* info, void* self);

    std::chrono::milliseconds serverTimeout_;
    std::chrono::milliseconds packet_;
    std::chrono::milliseconds delivery_;
    mutable PulseLoop loop_;
    pa_context* context_ = nullptr;
    bool loopRunning_ = false;

    // Guarded by the main loop's lock.
    std::function<void()> onDefaultChanged_;
    std::string sinkName_;
    std::string monitorName_;
    pa_sample_spec sinkSpec_{};
    pa_channel_map sinkMap_{};
    bool found_ = false;
};

}  // namespace ovra::pulse
