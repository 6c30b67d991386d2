#include "infra/runtime/loopback_refusal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"

namespace vantro::infra::runtime {
namespace {

using platform::UniqueFd;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket bound to 127.0.0.1:`port` (0: a free one the kernel picks).
UniqueFd bound_socket(std::uint16_t port) {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback(port);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
    return socket;
}

std::uint16_t port_of(const UniqueFd& socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A port on which nothing listens: bound once by the kernel's choice, then let go.
std::uint16_t unused_port() { return port_of(bound_socket(0)); }

UniqueFd listener_on(std::uint16_t port, int backlog = 16) {
    UniqueFd socket = bound_socket(port);
    if (socket && ::listen(socket.get(), backlog) != 0) return UniqueFd();
    return socket;
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// The looks share one socket, and it follows the port: a server that starts
// listening is seen at the next look, one that stops at the one after.
TEST(LoopbackRefusalCheck, FollowsAListenerThatComesAndGoesWithOneSocket) {
    const std::uint16_t port = unused_port();
    LoopbackRefusalCheck check;
    ASSERT_TRUE(check.refused(port));
    const std::size_t descriptors = open_descriptors();
    for (int look = 0; look < 50; ++look) ASSERT_TRUE(check.refused(port)) << "look " << look;
    EXPECT_EQ(open_descriptors(), descriptors) << "no socket made or left per look";

    {
        UniqueFd listener = listener_on(port);
        ASSERT_TRUE(listener) << "port " << port << ": " << std::strerror(errno);
        EXPECT_FALSE(check.refused(port)) << "a server that began to listen is seen at once";
        EXPECT_FALSE(check.refused(port));
    }
    EXPECT_TRUE(check.refused(port)) << "and one that stopped is seen at once too";
    EXPECT_LE(open_descriptors(), descriptors) << "the connected sockets were closed";
}

// A listener whose queue is full drops the connect instead of refusing it:
// the look gives up after its short wait and does not call that nothing.
TEST(LoopbackRefusalCheck, AListenerThatStoppedAcceptingIsNotTakenForNone) {
    UniqueFd listener = listener_on(0, 0);
    ASSERT_TRUE(listener);
    const std::uint16_t port = port_of(listener);
    std::vector<UniqueFd> queued;
    const sockaddr_in address = loopback(port);
    for (int index = 0; index < 8; ++index) {
        queued.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        (void)::connect(queued.back().get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    LoopbackRefusalCheck check;
    EXPECT_FALSE(check.refused(port));
    EXPECT_FALSE(check.refused(port));
}

TEST(LoopbackRefusalCheck, LooksFromManyThreadsAtOnceEachGetTheAnswer) {
    const std::uint16_t port = unused_port();
    LoopbackRefusalCheck check;
    std::vector<std::thread> threads;
    std::vector<int> refusals(4, 0);
    for (std::size_t index = 0; index < refusals.size(); ++index) {
        threads.emplace_back([&, index] {
            for (int look = 0; look < 100; ++look) refusals[index] += check.refused(port) ? 1 : 0;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(refusals, std::vector<int>(4, 100));
}

}  // namespace
}  // namespace vantro::infra::runtime
