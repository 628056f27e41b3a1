#pragma once
// The microphone library's three exports, in-process over one microphone
// model, offered as "ITECCTdll.dll" by a fake module loader: the program's own
// binding and command set run unchanged against the model. One at a time per
// test program (the exports reach the model through one pointer).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/fake/FakeModuleLoader.h"
#include "sim/mic/MicrophoneModel.h"

namespace ovra::testing {

class InProcessMicLibrary {
public:
    explicit InProcessMicLibrary(sim::MicrophoneModel& mic) {
        Plugged() = &mic;
        loader.Add("ITECCTdll.dll", {{"ConnectDevice", reinterpret_cast<void*>(&Connect)},
                                     {"TestInterruptINOUT", reinterpret_cast<void*>(&Exchange)},
                                     {"DisconnectDevice", reinterpret_cast<void*>(&Disconnect)}});
    }
    ~InProcessMicLibrary() { Plugged() = nullptr; }
    InProcessMicLibrary(const InProcessMicLibrary&) = delete;
    InProcessMicLibrary& operator=(const InProcessMicLibrary&) = delete;

    // An unplugged microphone does not connect and answers nothing.
    void Unplug() { Plugged() = nullptr; }
    void Plug(sim::MicrophoneModel& mic) { Plugged() = &mic; }

    FakeModuleLoader loader;

private:
    static sim::MicrophoneModel*& Plugged() {
        static sim::MicrophoneModel* mic = nullptr;
        return mic;
    }
    static unsigned char Connect(int selector, int timeoutMs) {
        return selector == 0xFF89 && timeoutMs == 100 && Plugged() != nullptr;
    }
    static unsigned char Exchange(int function, unsigned char* report, int length) {
        sim::MicrophoneModel* mic = Plugged();
        if (function != 0xCC || length != 32 || mic == nullptr) return 0;
        std::vector<std::uint8_t> out(33, 0);
        std::copy(report, report + 32, out.begin() + 1);
        if (mic->OnOutputReport(out).action != sim::ModelAction::Accept) return 0;
        const auto answer = mic->TakeInterruptReport();
        if (!answer) return 0;
        std::copy(answer->begin(), answer->begin() + std::min<std::size_t>(answer->size(), 32),
                  report);
        return 1;
    }
    static unsigned char Disconnect() { return 1; }
};

}  // namespace ovra::testing
