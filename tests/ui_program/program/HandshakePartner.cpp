// The service's half of the apply handshake, for the window tests that run
// without the service: whenever the UI program sets the delay event, answer
// with the finish event, as the service does while no music plays. Runs until
// SIGTERM or SIGINT; the events are those of $OVRA_IPC_NAMESPACE.
#include <csignal>
#include <cstdio>

#include "platform/linux/named_objects/PosixNamedObjects.h"
#include "ui_program/core/LightingModel.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void Stop(int) { g_stop = 1; }
}  // namespace

int main() {
    std::signal(SIGTERM, Stop);
    std::signal(SIGINT, Stop);
    auto objects = ovra::MakeSystemNamedObjects();
    auto delay = objects->CreateEvent(ovra::kDelayEvent, true, false, nullptr);
    auto finish = objects->CreateEvent(ovra::kFinishEvent, true, false, nullptr);
    if (!delay || !finish) {
        std::fprintf(stderr, "handshake partner: cannot create the events\n");
        return 1;
    }
    std::puts("handshake partner ready");
    std::fflush(stdout);
    while (!g_stop) {
        if (delay->Wait(std::chrono::milliseconds(100)) != ovra::WaitResult::Signaled) continue;
        delay->Reset();
        finish->Set();
        std::puts("handshake answered");
        std::fflush(stdout);
    }
    return 0;
}
