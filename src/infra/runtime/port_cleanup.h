// Freeing the runtime's TCP port. The listeners on the port are found
// through /proc/net/tcp and /proc/net/tcp6 and mapped to processes through
// their socket descriptors; only a process that is ours is ended: the managed
// child, or a program that lies under the runtime root (a server an earlier
// run of the application left behind). Anything else on the port is left
// alone and logged: a port taken by another program is not ours to free.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vantro::infra::runtime::port_cleanup {

struct Scope {
    std::filesystem::path runtime_root;
    std::optional<pid_t> managed_pid;
};

// Socket inodes listening on `port` in the text of a /proc/net/tcp{,6} table.
std::vector<std::uint64_t> listening_inodes(std::string_view table, std::uint16_t port);

// The processes that hold one of the sockets.
std::vector<pid_t> socket_owners(const std::vector<std::uint64_t>& inodes);

// Whether `pid` may be ended under `scope`.
bool owned_by_runtime(pid_t pid, const Scope& scope);

// Whether the listener on `port` is `pid` or one of its descendants; none
// when nothing listens on the port.
std::optional<bool> listener_belongs_to(std::uint16_t port, pid_t pid);

// Ends the listeners on `port` that `scope` allows and, when it ended one,
// waits 200 ms for the system to let the port go. Says whether it ended one.
Result<bool> free_port(std::uint16_t port, const Scope& scope);

}  // namespace vantro::infra::runtime::port_cleanup
