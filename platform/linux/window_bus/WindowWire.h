#pragma once
// The records that travel over a window's socket: one request per connection
// (SOCK_SEQPACKET keeps it whole), and for a sent message one reply.

#include <cstdint>

namespace ovra::window_wire {

inline constexpr std::uint32_t kRequestMagic = 0x4F574D31;  // "OWM1"
inline constexpr std::uint32_t kReplyMagic = 0x4F574D52;    // "OWMR"

enum class Kind : std::uint32_t { Send = 1, Post = 2 };
enum class ReplyStatus : std::uint32_t { Handled = 0, NotThisWindow = 1 };

struct Request {
    std::uint32_t magic = kRequestMagic;
    Kind kind = Kind::Post;
    std::uint64_t instance = 0;  // the window the sender found; another one refuses
    std::uint32_t id = 0;
    std::uint32_t reserved = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
};

struct Reply {
    std::uint32_t magic = kReplyMagic;
    ReplyStatus status = ReplyStatus::Handled;
    std::int64_t result = 0;
};

}  // namespace ovra::window_wire
