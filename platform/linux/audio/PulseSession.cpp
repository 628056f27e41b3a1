/*
 * Drives one sound-server connection from caller threads. Each public call takes the loop's lock,
 * sends an asynchronous request whose callback fills a result on the caller's stack and signals,
 * then waits in WaitLocked until the request ends, the connection breaks or the server timeout
 * fires. Connect must run first: it creates the loop and context and starts the loop thread.
 * FindDefaultDevice stores the default sink's name, monitor, spec and map; Activate copies these
 * out to build a stream, and the server-event watch compares against the stored name to report a
 * changed default.
 */
#include "platform/linux/audio/PulseSession.h"

#include "platform/linux/audio/PulseStream.h"

namespace ovra::pulse {

namespace {

constexpr const char* kStandInSinkName = "auto_null";

struct Deadline {
    PulseLoop* loop;
    bool expired = false;
};

// Runs on the loop thread with the lock held. It marks the Deadline on WaitLocked's stack and
// wakes the waiter, which sees expired in its loop condition.
void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto* deadline = static_cast<Deadline*>(data);
    deadline->expired = true;
    deadline->loop->Signal();
}

// Each result carries the loop so its callback, run on the loop thread, can Signal the caller
// blocked in Wait.
struct ServerInfoResult {
    explicit ServerInfoResult(PulseLoop* l) : loop(l) {}
    PulseLoop* loop;
    std::string defaultSink;
};

struct SinkInfoResult {
    explicit SinkInfoResult(PulseLoop* l) : loop(l) {}
    PulseLoop* loop;
    bool found = false;
    std::string name, monitor;
    pa_sample_spec sampleSpec{};
    pa_channel_map map{};
};

struct SuccessResult {
    PulseLoop* loop;
    bool success = false;
};

}  // namespace

PulseSession::PulseSession(std::chrono::milliseconds serverTimeout, std::chrono::milliseconds packet,
                           std::chrono::milliseconds delivery, std::chrono::milliseconds pace)
    : serverTimeout_(serverTimeout), packet_(packet), delivery_(delivery), loop_(pace) {}

PulseSession::~PulseSession() {
    if (context_) {
        // Without a started thread nothing else runs the loop, so no lock is taken; Stop then
        // returns at once, since there is no thread to join.
        if (loopRunning_) loop_.Lock();
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);  // cancels every pending operation
        pa_context_unref(context_);
        if (loopRunning_) loop_.Unlock();
    }
    loop_.Stop();  // before the loop itself goes, after the context
}

// Any state change wakes every waiter. Each re-checks its own condition, so a change it does not
// wait for costs one more pass of its loop.
void PulseSession::OnContextState(pa_context*, void* self) {
    static_cast<PulseSession*>(self)->loop_.Signal();
}

LoopbackStatus PulseSession::LastError(LoopbackStatus fallback) const {
    if (!context_) return fallback;
    switch (pa_context_errno(context_)) {
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_CONNECTIONTERMINATED:
        case PA_ERR_ACCESS:
        case PA_ERR_INVALIDSERVER:
            return LoopbackStatus::ServerUnavailable;
        case PA_ERR_NOENTITY:
        case PA_ERR_KILLED:
            return LoopbackStatus::DeviceInvalidated;
        case PA_ERR_NOTSUPPORTED:
            return LoopbackStatus::UnsupportedFormat;
        case PA_ERR_TIMEOUT:
            return LoopbackStatus::TimedOut;
        default:
            return fallback;
    }
}

LoopbackStatus PulseSession::WaitLocked(const std::function<bool()>& done) {
    Deadline deadline{&loop_};
    // Example: 5000 ms gives 5,000,000 µs past the current clock.
    const pa_usec_t usec = static_cast<pa_usec_t>(serverTimeout_.count()) * PA_USEC_PER_MSEC;
    // The timer fires on the loop thread and points at deadline on this stack, so it is freed
    // below before returning.
    pa_time_event* timer = pa_context_rttime_new(context_, pa_rtclock_now() + usec, OnDeadline, &deadline);
    if (!timer) return LoopbackStatus::OutOfMemory;
    // Wait releases the lock while it sleeps, so the loop thread can run callbacks meanwhile. A
    // failed or terminated context also ends the wait.
    while (!done() && !deadline.expired && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
        loop_.Wait();
    loop_.Api()->time_free(timer);
    // done() is checked first, so a request that finished just as the timer fired still counts as
    // Ok.
    if (done()) return LoopbackStatus::Ok;
    if (deadline.expired) return LoopbackStatus::TimedOut;
    return LastError(LoopbackStatus::ServerUnavailable);
}

LoopbackStatus PulseSession::WaitForOperation(pa_operation* operation) {
    // A null operation means the request could not be sent; the context's error says why.
    if (!operation) return LastError(LoopbackStatus::Failed);
    const LoopbackStatus status =
        WaitLocked([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    // Its callback points at the caller's stack: it must never run later.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    // A state that left RUNNING may be a cancellation by a broken connection rather than DONE.
    // That case is reported through the context's last error, so the caller's result is never read
    // as an answer.
    const bool finished = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    if (status != LoopbackStatus::Ok) return status;
    return finished ? LoopbackStatus::Ok : LastError(LoopbackStatus::ServerUnavailable);
}

LoopbackStatus PulseSession::Connect() {
    if (!loop_.Create()) return LoopbackStatus::OutOfMemory;
    context_ = pa_context_new(loop_.Api(), "ovra music capture");
    if (!context_) return LoopbackStatus::OutOfMemory;
    pa_context_set_state_callback(context_, OnContextState, this);
    // No autospawn: a desktop's sound server is already running (or socket
    // activated); without one there is no playback device to follow.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return LastError(LoopbackStatus::ServerUnavailable);
    if (!loop_.Start()) return LoopbackStatus::Failed;
    loopRunning_ = true;

    LoopLock lock(loop_);
    // Only READY succeeds; a context that fails or terminates ends the wait early.
    const LoopbackStatus status = WaitLocked([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
    if (status == LoopbackStatus::Ok) return status;
    // Any other failure while connecting is reported as an unavailable server; only timeouts are
    // kept apart.
    return status == LoopbackStatus::TimedOut ? status : LoopbackStatus::ServerUnavailable;
}

void PulseSession::OnServerEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t, void* self) {
    // Runs on the loop thread with the lock held. The operation is released at once; its callback
    // still runs later with self.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    // The event does not say what changed: ask for the default sink.
    if (pa_operation* op = pa_context_get_server_info(context, OnServerInfoForWatch, self)) pa_operation_unref(op);
}

void PulseSession::OnServerInfoForWatch(pa_context*, const pa_server_info* info, void* data) {
    auto* self = static_cast<PulseSession*>(data);
    // Nothing is reported before a sink was found or while the name still matches. A missing
    // default counts as an empty name, so losing the default also reports a change.
    if (!info || !self->found_ || !self->onDefaultChanged_) return;
    const std::string current = info->default_sink_name ? info->default_sink_name : "";
    if (current != self->sinkName_) self->onDefaultChanged_();
}

// The handler and event callback are set before subscribing and removed again on any failure. A
// server that answers but refuses the subscription gives WatchFailed.
LoopbackStatus PulseSession::WatchDefaultDevice(std::function<void()> onDefaultChanged) {
    LoopLock lock(loop_);
    onDefaultChanged_ = std::move(onDefaultChanged);
    pa_context_set_subscribe_callback(context_, OnServerEvent, this);
    SuccessResult result{&loop_};
    pa_operation* op = pa_context_subscribe(
        context_, PA_SUBSCRIPTION_MASK_SERVER,
        [](pa_context*, int success, void* data) {
            auto* r = static_cast<SuccessResult*>(data);
            r->success = success != 0;
            r->loop->Signal();
        },
        &result);
    const LoopbackStatus status = WaitForOperation(op);
    if (status == LoopbackStatus::Ok && result.success) return status;
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    onDefaultChanged_ = nullptr;
    return status == LoopbackStatus::Ok ? LoopbackStatus::WatchFailed : status;
}

// Two requests in a row under one lock: the server info for the default sink's name, then that
// sink's details. The stored fields change only when both succeed, so a failed lookup keeps the
// previous sink.
LoopbackStatus PulseSession::FindDefaultDevice() {
    LoopLock lock(loop_);
    ServerInfoResult server{&loop_};
    LoopbackStatus status = WaitForOperation(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* r = static_cast<ServerInfoResult*>(data);
            if (info && info->default_sink_name) r->defaultSink = info->default_sink_name;
            r->loop->Signal();
        },
        &server));
    if (status != LoopbackStatus::Ok) return status;
    // Both servers put up a stand-in sink of this name while they have no
    // playback device (PulseAudio's always-sink module, PipeWire's "Dummy
    // Output"): it plays nowhere, so it is no device to follow either.
    if (server.defaultSink.empty() || server.defaultSink == kStandInSinkName) return LoopbackStatus::NoDefaultDevice;

    SinkInfoResult sink{&loop_};
    status = WaitForOperation(pa_context_get_sink_info_by_name(
        context_, server.defaultSink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* r = static_cast<SinkInfoResult*>(data);
            // The by-name callback also runs with eol set at the end; only a call with info
            // records the sink.
            if (eol == 0 && info) {
                r->found = true;
                r->name = info->name ? info->name : "";
                r->monitor = info->monitor_source_name ? info->monitor_source_name : "";
                r->sampleSpec = info->sample_spec;
                r->map = info->channel_map;
            }
            r->loop->Signal();
        },
        &sink));
    // The server answered: a default sink that vanished in between, or one
    // without a monitor, is no device to follow. A connection that broke or
    // a server that stopped answering says nothing about its devices.
    if (status != LoopbackStatus::Ok) return status;
    if (!sink.found || sink.monitor.empty()) return LoopbackStatus::NoDefaultDevice;

    sinkName_ = sink.name;
    monitorName_ = sink.monitor;
    sinkSpec_ = sink.sampleSpec;
    sinkMap_ = sink.map;
    found_ = true;
    return LoopbackStatus::Ok;
}

std::string PulseSession::DeviceName() const {
    LoopLock lock(loop_);
    return sinkName_;
}

// The sink's data is copied under the lock so the stream is built from one consistent snapshot. A
// context that is no longer good is reported as an invalidated device.
LoopbackStatus PulseSession::Activate(std::function<void()> wake, std::unique_ptr<LoopbackStream>* stream) {
    std::string monitor;
    pa_sample_spec sampleSpec;
    pa_channel_map map;
    {
        LoopLock lock(loop_);
        if (!found_) return LoopbackStatus::NoDefaultDevice;
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return LoopbackStatus::DeviceInvalidated;
        monitor = monitorName_;
        sampleSpec = sinkSpec_;
        map = sinkMap_;
    }
    // The mix as float at the sink's own rate and channel count: no
    // resampling or remixing in the server.
    sampleSpec.format = PA_SAMPLE_FLOAT32NE;
    // Example: a 48000 Hz, 2-channel sink becomes native-endian float at 48000 Hz and 2 channels.
    // A spec the library rejects gives UnsupportedFormat.
    if (!pa_sample_spec_valid(&sampleSpec)) return LoopbackStatus::UnsupportedFormat;
    // An invalid map, or one whose channel count differs from the spec's (say 6 against 2), is
    // replaced by the library's default layout for the spec's count.
    if (!pa_channel_map_valid(&map) || map.channels != sampleSpec.channels)
        pa_channel_map_init_extend(&map, sampleSpec.channels, PA_CHANNEL_MAP_DEFAULT);
    auto created = std::make_unique<PulseStream>(*this, monitor, sampleSpec, map, packet_, delivery_,
                                                 std::move(wake));
    const LoopbackStatus status = created->Create();
    if (status == LoopbackStatus::Ok) *stream = std::move(created);
    return status;
}

}  // namespace ovra::pulse
