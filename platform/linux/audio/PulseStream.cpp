/*
 * Turns a PulseAudio record stream on a sink's monitor into fixed packets of one period each,
 * which a capture thread collects. Create sizes the ring and registers the callbacks. Initialize
 * connects the stream corked and waits for it to become ready. Start uncorks it and paces the
 * loop, and Stop corks it again. OnReadable runs on the main loop's thread and fills the ring
 * under ringMutex_, while GetNextPacketSize, GetBuffer and ReleaseBuffer empty it from the capture
 * thread. A packet handed out by GetBuffer stays counted in the ring until ReleaseBuffer frees its
 * slot.
 */
#include "platform/linux/audio/PulseStream.h"

#include "platform/linux/audio/PulseSession.h"

#include <algorithm>
#include <cstring>

namespace ovra::pulse {

PulseStream::PulseStream(PulseSession& session, std::string monitor, const pa_sample_spec& sampleSpec,
                         const pa_channel_map& map, std::chrono::milliseconds packet,
                         std::chrono::milliseconds delivery, std::function<void()> wake)
    : session_(session),
      monitor_(std::move(monitor)),
      spec_(sampleSpec),
      map_(map),
      packet_(packet),
      delivery_(delivery),
      wake_(std::move(wake)),
      frameBytes_(pa_frame_size(&sampleSpec)),
      periodFrames_(static_cast<std::uint32_t>(std::max<std::uint64_t>(
          1, std::uint64_t{sampleSpec.rate} * static_cast<std::uint64_t>(packet.count()) / 1000))) {}

// The loop lock is taken because the callbacks run on the loop's thread. They are cleared before
// the disconnect, so no state change during teardown reaches this object.
PulseStream::~PulseStream() {
    if (!stream_) return;
    LoopLock lock(session_.Loop());
    // Gives back the loop's pacing if the stream is destroyed while still started.
    SetPaced(false);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    // Only a stream that is still creating or ready is disconnected; a failed or terminated one is
    // just unreferenced.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

void PulseStream::OnState(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    // Only READY counts as running, so a failed or terminated stream makes GetNextPacketSize
    // report DeviceInvalidated.
    self->ready_ = pa_stream_get_state(stream) == PA_STREAM_READY;
    // Wakes Initialize, which waits in WaitLocked for the state to settle.
    self->session_.Loop().Signal();
    // A broken stream must wake the capture thread too: it learns of the
    // break from GetNextPacketSize.
    if (self->wake_) self->wake_();
}

void PulseStream::OnReadable(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    for (;;) {
        const void* piece = nullptr;
        std::size_t bytes = 0;
        // A failed peek or an empty queue ends the draining, so one call takes every piece that is
        // waiting.
        if (pa_stream_peek(stream, &piece, &bytes) < 0 || bytes == 0) break;
        // A stray partial frame at the end of a piece is dropped with it.
        std::lock_guard ring(self->ringMutex_);
        // For a hole, PulseAudio gives a null piece with a length, and Append writes it as
        // silence. Example: 4000 bytes with 8-byte frames is 500 frames.
        self->Append(static_cast<const std::uint8_t*>(piece), static_cast<std::uint32_t>(bytes / self->frameBytes_));
        // Each piece goes back to the server only after it has been copied.
        pa_stream_drop(stream);
    }
    // The capture thread is woken once a whole delivery waits, not for every
    // packet: the server sends smaller pieces whenever another client of the
    // sink asks for a low latency.
    bool due;
    {
        std::lock_guard ring(self->ringMutex_);
        // Example: a 40 ms delivery of 10 ms packets at 48 kHz wakes the thread once 4 × 480 =
        // 1920 frames are stored.
        due = self->storedFrames_ >= self->wakeFrames_;
    }
    if (due && self->wake_) self->wake_();
}

void PulseStream::Append(const std::uint8_t* data, std::uint32_t frames) {
    while (frames > 0) {
        // A full ring overwrites nothing: the newest frames are dropped and the older ones are
        // kept.
        if (storedFrames_ == capacityFrames_) {
            discontinuity_ = true;  // the capture thread fell behind: drop the rest
            return;
        }
        // Example: capacity 15360, readFrame_ 14880 and 960 stored give write (14880 + 960) %
        // 15360 = 480, which is slot 1.
        const std::uint32_t write = (readFrame_ + storedFrames_) % capacityFrames_;
        const std::uint32_t slot = write / periodFrames_;
        // Each chunk stops at the end of its slot, so hole counts stay per packet. Example: write
        // 500 with 480-frame packets allows at most 480 − 20 = 460 frames.
        const std::uint32_t chunk = std::min(frames, periodFrames_ - write % periodFrames_);
        float* to = ring_.data() + std::size_t{write} * spec_.channels;
        if (data) {
            std::memcpy(to, data, std::size_t{chunk} * frameBytes_);
            data += std::size_t{chunk} * frameBytes_;
        } else {
            // A hole has a length but no data: it is silence.
            std::fill_n(to, std::size_t{chunk} * spec_.channels, 0.0f);
            // GetBuffer marks a packet silent only when this count fills the whole slot.
            holeFrames_[slot] += chunk;
        }
        storedFrames_ += chunk;
        frames -= chunk;
    }
}

LoopbackStatus PulseStream::Create() {
    try {
        // Room for several deliveries, so one late wake of the capture
        // thread never drops sound.
        const auto perDelivery = static_cast<std::uint32_t>(std::max<std::chrono::milliseconds::rep>(
            1, delivery_.count() / std::max<std::chrono::milliseconds::rep>(1, packet_.count())));
        // Example: a 200 ms delivery of 10 ms packets gives 20 packets per delivery, hence 80
        // slots. A 40 ms delivery gives 4, and kRingPackets' 32 slots win.
        const std::uint32_t packets = std::max(kRingPackets, 4 * perDelivery);
        capacityFrames_ = periodFrames_ * packets;
        wakeFrames_ = periodFrames_ * perDelivery;
        ring_.assign(std::size_t{capacityFrames_} * spec_.channels, 0.0f);
        holeFrames_.assign(packets, 0);
    } catch (const std::bad_alloc&) {
        // Allocation fails before any stream exists, so nothing needs undoing.
        return LoopbackStatus::OutOfMemory;
    }
    LoopLock lock(session_.Loop());
    stream_ = pa_stream_new(session_.Context(), "Loopback", &spec_, &map_);
    if (!stream_) return session_.LastError(LoopbackStatus::Failed);
    // The callbacks receive `this`; the destructor clears them before this object goes away.
    pa_stream_set_state_callback(stream_, OnState, this);
    pa_stream_set_read_callback(stream_, OnReadable, this);
    return LoopbackStatus::Ok;
}

LoopbackStatus PulseStream::GetDevicePeriod(std::chrono::nanoseconds* period) {
    *period = packet_;
    return LoopbackStatus::Ok;
}

LoopbackStatus PulseStream::GetMixFormat(MixFormat* format) {
    MixFormat f;
    f.formatTag = kWaveFormatExtensible;
    f.subFormat = SampleSubFormat::IeeeFloat;
    f.channels = spec_.channels;
    f.samplesPerSec = spec_.rate;
    f.bitsPerSample = 32;
    f.validBitsPerSample = 32;
    // Example: 2 channels give blockAlign 8 and avgBytesPerSec 8 × 48000 = 384000.
    f.blockAlign = static_cast<std::uint16_t>(frameBytes_);
    f.avgBytesPerSec = static_cast<std::uint32_t>(frameBytes_) * spec_.rate;
    *format = f;
    return LoopbackStatus::Ok;
}

// Needs a stream from a successful Create.
LoopbackStatus PulseStream::Initialize() {
    LoopLock lock(session_.Loop());
    pa_buffer_attr attr;
    // The value -1 leaves these lengths to the server.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // The fragment asked for is one delivery in bytes. Example: 40 ms at 48 kHz with 8-byte frames
    // is 1920 × 8 = 15360 bytes.
    attr.fragsize = static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(delivery_.count()) * PA_USEC_PER_MSEC, &spec_));
    // Bound to this sink's monitor: when the default sink changes the stream
    // stays (the capture is restarted on the new default), and when the sink
    // goes away the stream ends instead of being moved elsewhere.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, monitor_.c_str(), &attr, flags) < 0)
        return session_.LastError(LoopbackStatus::Failed);
    // OnState signals the loop at each change; the wait ends at READY or once the stream has
    // failed or terminated.
    const LoopbackStatus status = session_.WaitLocked([this] {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (status != LoopbackStatus::Ok) return status;
    // A stream that ended without becoming ready reports the session's last error as
    // DeviceInvalidated.
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return session_.LastError(LoopbackStatus::DeviceInvalidated);
    return LoopbackStatus::Ok;
}

LoopbackStatus PulseStream::Start() {
    LoopLock lock(session_.Loop());
    struct Result {
        PulseLoop* loop;
        bool success = false;
    } result{&session_.Loop()};
    const LoopbackStatus status = session_.WaitForOperation(pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* data) {
            auto* r = static_cast<Result*>(data);
            r->success = success != 0;
            r->loop->Signal();
        },
        &result));
    if (status != LoopbackStatus::Ok) return status;
    // The server answered but refused the uncork.
    if (!result.success) return session_.LastError(LoopbackStatus::Failed);
    // Pacing starts only after a successful uncork.
    SetPaced(true);
    return LoopbackStatus::Ok;
}

void PulseStream::SetPaced(bool on) {
    // Skipping unchanged calls keeps Pace(true) and Pace(false) paired across Start, Stop and the
    // destructor.
    if (paced_ == on) return;
    paced_ = on;
    session_.Loop().Pace(on);
}

LoopbackStatus PulseStream::Stop() {
    LoopLock lock(session_.Loop());
    SetPaced(false);
    // Pacing is dropped even when the stream is no longer ready.
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return LoopbackStatus::Ok;
    // No need to wait: the stream is disconnected right after.
    if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
    return LoopbackStatus::Ok;
}

LoopbackStatus PulseStream::GetNextPacketSize(std::uint32_t* frames) {
    *frames = 0;
    // ready_ is atomic, so it is read here without the loop lock.
    if (!ready_.load()) return LoopbackStatus::DeviceInvalidated;
    std::lock_guard lock(ringMutex_);
    // Reports either exactly one period or 0, never a partial packet.
    if (storedFrames_ >= periodFrames_) *frames = periodFrames_;
    return LoopbackStatus::Ok;
}

LoopbackStatus PulseStream::GetBuffer(LoopbackPacket* packet) {
    std::lock_guard lock(ringMutex_);
    if (storedFrames_ < periodFrames_) return LoopbackStatus::Failed;
    // The writer never touches this packet until ReleaseBuffer: it is still
    // counted as stored.
    const bool allHole = holeFrames_[readFrame_ / periodFrames_] == periodFrames_;
    packet->samples = allHole ? nullptr : ring_.data() + std::size_t{readFrame_} * spec_.channels;
    packet->frames = periodFrames_;
    // The discontinuity is reported once, on the first packet after a drop, and then cleared.
    packet->flags = (allHole ? kLoopbackFlagSilent : 0u) | (discontinuity_ ? kLoopbackFlagDiscontinuity : 0u);
    discontinuity_ = false;
    return LoopbackStatus::Ok;
}

// The frame count is ignored; a whole period is always released.
LoopbackStatus PulseStream::ReleaseBuffer(std::uint32_t) {
    std::lock_guard lock(ringMutex_);
    if (storedFrames_ < periodFrames_) return LoopbackStatus::Ok;
    // The slot's hole count is cleared, so its next packet starts clean.
    holeFrames_[readFrame_ / periodFrames_] = 0;
    // Example: 14880 + 480 wraps to 0 in a ring of 15360 frames.
    readFrame_ = (readFrame_ + periodFrames_) % capacityFrames_;
    storedFrames_ -= periodFrames_;
    return LoopbackStatus::Ok;
}

}  // namespace ovra::pulse
