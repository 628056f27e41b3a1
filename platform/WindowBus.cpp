/*
 * Names each BusResult for messages and derives registered message ids from names by hashing
 * alone, with no state shared between processes.
 */
#include "platform/WindowBus.h"

namespace ovra {

const char* ToString(BusResult result) {
    switch (result) {
        case BusResult::Ok: return "ok";
        case BusResult::NotFound: return "no such window";
        case BusResult::PeerGone: return "the window's program ended before handling the message";
        case BusResult::Timeout: return "the window did not handle the message in time";
        case BusResult::TitleTaken: return "another window holds the title";
        case BusResult::WrongThread: return "a window cannot wait for itself";
        case BusResult::Failed: return "failed";
    }
    return "unknown";
}

MessageId RegisteredMessageId(std::string_view name) {
    // FNV-1a: fixed, so every process and every build agrees on the id.
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 16777619u;
    }
    // kRange is 0x4000, so the hash modulo it plus 0xC000 always lands in 0xC000..0xFFFF; distinct
    // names can share an id.
    constexpr std::uint32_t kRange = kLastRegisteredMessage - kFirstRegisteredMessage + 1;
    return kFirstRegisteredMessage + hash % kRange;
}

}  // namespace ovra
