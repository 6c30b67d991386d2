// A listening TCP socket on 127.0.0.1 at a port the kernel picks, for the
// bare servers the benchmarks measure the application beside.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "bench_failure.h"
#include "platform/unique_fd.h"

namespace vantro::bench {

// The listener, with `address` set to where it listens; `who` names the
// server in the failure's text.
inline platform::UniqueFd listen_on_loopback(sockaddr_in& address, const std::string& who) {
    platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail(who + " could not listen");
    }
    return listener;
}

}  // namespace vantro::bench
