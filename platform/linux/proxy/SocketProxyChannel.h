#pragma once
// The proxy control channel over a Unix socket in the user's runtime folder
// (SOCK_SEQPACKET: one message is one request or one answer). Opening
// "\\.\KvsUpx" connects to the proxy of this user (and the instance named by
// OVRA_PROXY_INSTANCE); a server of another user is refused.
//
// A request whose answer does not come in time (or not whole) breaks the
// channel for good: the connection is shut down, so that a late answer can
// never be taken as the answer to a later request. Every later exchange
// fails and Alive() says false; the caller opens a new channel.

#include <chrono>
#include <memory>
#include <string>

#include "platform/ProxyChannel.h"

namespace ovra::proxy {

class SocketProxyChannelOpener final : public ProxyChannelOpener {
public:
    // The proxy bounds every transfer by its time-out (at most 60 s): an
    // answer that takes longer than this is not coming.
    static constexpr std::chrono::milliseconds kAnswerWait{65000};

    // `instance` empty = from the environment.
    explicit SocketProxyChannelOpener(std::string instance = {},
                                      std::chrono::milliseconds answerWait = kAnswerWait);
    std::unique_ptr<ProxyChannel> Open(std::string_view name, ProxyError& error) override;

private:
    std::string instance_;
    std::chrono::milliseconds answerWait_;
};

}  // namespace ovra::proxy
