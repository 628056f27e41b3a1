/*
 * Each step first keeps the capture running, then turns the analyzer's band levels into a colour.
 * A changed default device restarts the capture at once. A lost stream restarts it after a delay
 * that grows while captures keep dying soon after they start. The analyzer's running counter is
 * swapped, so a stop happens only when it was 1 and a start happens whenever it was not 1.
 */
#include "service/music/MusicStep.h"

#include <algorithm>

namespace ovra::music {

MusicLoop::MusicLoop(MusicAnalyzer& analyzer, Clock& clock, std::atomic<bool>& noPlaybackDevice)
    : analyzer_(analyzer), clock_(clock), noPlaybackDevice_(noPlaybackDevice) {}

bool MusicLoop::KeepCaptureRunning() {
    AudioCapture& capture = analyzer_.Capture();
    std::atomic<int>& running = analyzer_.Running();
    const auto now = clock_.Now();

    const bool changed = capture.DefaultChanged();
    const bool lost = capture.DeviceLost();
    bool restart = changed;
    if (lost && !changed) {
        if (!lossPending_) {
            // A capture that keeps dying right after its start is not
            // restarted at once again and again: wait longer each time.
            lossPending_ = true;
            lossSeen_ = now;
            // For example, captures that die after 1 s wait 200, then 400, then 800 ms and so on,
            // up to 5000 ms. A capture that ran for 5 s or more gets a zero delay and restarts in
            // the same step.
            if (now - lastStart_ >= kHealthyCaptureRun) {
                restartDelay_ = Clock::Duration::zero();
            } else {
                restartDelay_ = restartDelay_ == Clock::Duration::zero()
                                    ? Clock::Duration(kFirstRestartDelay)
                                    : std::min<Clock::Duration>(restartDelay_ * 2, kMaxRestartDelay);
            }
        }
        restart = now - lossSeen_ >= restartDelay_;
    }
    if (restart && running.exchange(0) == 1) capture.StopCapture();

    if (running.exchange(1) != 1) {
        capture.StartCapture();
        lastStart_ = now;
        lossPending_ = false;
    }
    return !capture.NoDevice();
}

Colour MusicLoop::ComputeMusicColour() {
    if (!KeepCaptureRunning()) {
        // Set before returning, because Step reports this flag after writing the colour.
        noPlaybackDevice_ = true;
        return kNoPlaybackDeviceColour;
    }
    noPlaybackDevice_ = false;
    const MusicLevels& levels = analyzer_.Levels();
    return mapper_.Next(levels.red.load(std::memory_order_relaxed), levels.green.load(std::memory_order_relaxed),
                        levels.blue.load(std::memory_order_relaxed));
}

bool MusicLoop::Step(const DeviceColourWriter& setDevicesColour) {
    const Colour colour = ComputeMusicColour();
    if (setDevicesColour) setDevicesColour(colour);
    return noPlaybackDevice_.load();
}

}  // namespace ovra::music
