#include "infra/runtime/loopback_refusal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace vantro::infra::runtime {
namespace {

enum class Outcome { Refused, Other };

Outcome connect_to(int socket, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto* name = reinterpret_cast<const sockaddr*>(&address);
    if (::connect(socket, name, sizeof address) == 0) return Outcome::Other;
    if (errno == ECONNREFUSED) return Outcome::Refused;
    if (errno != EINPROGRESS) return Outcome::Other;
    // Over loopback the refusal has as a rule come back by now, and a second
    // connect reports it without a wait; EALREADY says it is still on its way.
    if (::connect(socket, name, sizeof address) == 0) return Outcome::Other;
    if (errno == ECONNREFUSED) return Outcome::Refused;
    if (errno != EALREADY) return Outcome::Other;
    constexpr int kRefusalWaitMs = 50;
    pollfd waiting{socket, POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&waiting, 1, kRefusalWaitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready != 1) return Outcome::Other;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return Outcome::Other;
    return error == ECONNREFUSED ? Outcome::Refused : Outcome::Other;
}

}  // namespace

bool LoopbackRefusalCheck::refused(std::uint16_t port) const {
    platform::UniqueFd socket = take();
    if (!socket) return false;
    if (connect_to(socket.get(), port) != Outcome::Refused) return false;  // the socket is closed with its state
    keep(std::move(socket));
    return true;
}

// The kept socket, or a new one while another look uses it.
platform::UniqueFd LoopbackRefusalCheck::take() const {
    {
        std::lock_guard lock(mutex_);
        if (kept_) return platform::UniqueFd(kept_.release());
    }
    return platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

void LoopbackRefusalCheck::keep(platform::UniqueFd socket) const {
    std::lock_guard lock(mutex_);
    if (!kept_) kept_ = std::move(socket);
}

}  // namespace vantro::infra::runtime
