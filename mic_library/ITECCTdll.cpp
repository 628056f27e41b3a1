// The microphone library's C exports (declared in include/ITECCTdll.h).
// Every call may come from any thread; the session serialises the pairs.

#include <algorithm>
#include <mutex>

#include "mic_library/include/ITECCTdll.h"
#include "mic_library/MicSession.h"
#include "platform/linux/core/StderrDebugLog.h"
#include "platform/linux/hid/HidrawEnumerator.h"

namespace {

// The only page accepted; any other page fails before the library is even created.
constexpr int kLightingUsagePage = 0xFF89;
constexpr int kExchangeFunction = 0xCC;

// Members are built in declaration order: the enumerator takes the log and the session takes the
// enumerator, so reordering them would hand over objects not yet constructed.
struct Library {
    ovra::StderrDebugLog log;
    ovra::HidrawEnumerator enumerator{log};
    ovra::MicSession session{enumerator};
};

// Built on the first export call (C++ makes this initialisation thread-safe) and kept until the
// process ends.
Library& TheLibrary() {
    static Library library;
    return library;
}

}  // namespace

unsigned char ConnectDevice(int usagePage, int answerTimeoutMs) {
    if (usagePage != kLightingUsagePage) return 0;
    return TheLibrary().session.Connect(std::chrono::milliseconds(answerTimeoutMs)) ? 1 : 0;
}

unsigned char TestInterruptINOUT(int function, unsigned char* report, int length) {
    // The call fails unless the report pointer is non-null and its length is exactly the session's
    // report size.
    if (function != kExchangeFunction || report == nullptr ||
        length != static_cast<int>(ovra::MicSession::kReportSize))
        return 0;
    ovra::MicSession::Report exchange{};
    // The exchange runs on a local copy, so the caller's bytes change only when it succeeds.
    std::copy(report, report + ovra::MicSession::kReportSize, exchange.begin());
    if (TheLibrary().session.Exchange(exchange) != ovra::MicExchangeResult::Ok) return 0;
    std::copy(exchange.begin(), exchange.end(), report);
    return 1;
}

unsigned char DisconnectDevice() { return TheLibrary().session.Disconnect() ? 1 : 0; }
