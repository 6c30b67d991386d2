// Whether nothing listens on a port of the loopback address, as the kernel
// says by refusing a connection to it.
//
// The check is made often (every look at the runtime's status while its
// server is not known to answer), so it keeps one socket: on Linux a TCP
// socket whose connection was refused can connect again, and a look then
// costs the connect alone instead of making and closing a socket as well.
// A socket whose connect ended any other way is closed, and the next look
// makes a new one.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/unique_fd.h"

namespace vantro::infra::runtime {

class LoopbackRefusalCheck {
public:
    LoopbackRefusalCheck() = default;
    LoopbackRefusalCheck(const LoopbackRefusalCheck&) = delete;
    LoopbackRefusalCheck& operator=(const LoopbackRefusalCheck&) = delete;

    // True when the kernel refuses a connection to 127.0.0.1:`port` at once:
    // nothing listens there. The connect does not block: a server that
    // listens but has stopped accepting leaves its queue full, and a
    // blocking connect would then wait out the kernel's retries. Anything
    // but a quick refusal (a connection made, a wait of 50 ms without an
    // answer, any failure) is false and leaves the answer to the caller's
    // own request. Safe to call from several threads at once.
    bool refused(std::uint16_t port) const;

private:
    platform::UniqueFd take() const;
    void keep(platform::UniqueFd socket) const;

    mutable std::mutex mutex_;
    // The socket of the last refused connect, ready for the next look; none
    // while a look uses it.
    mutable platform::UniqueFd kept_;
};

}  // namespace vantro::infra::runtime
