/*
 * Finds the processes that listen on a TCP port and ends those the scope allows. Table text
 * becomes socket inodes, and socket_owners turns inodes into pids by comparing descriptor links.
 * From there listener_belongs_to answers a question of ancestry, while free_port asks
 * owned_by_runtime about each pid before it signals it. Nothing is cached: each call reads /proc
 * afresh, so an answer holds only for the moment it was taken.
 */
#include "infra/runtime/port_cleanup.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "infra/logging/logging.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace vantro::infra::runtime::port_cleanup {
namespace fs = std::filesystem;

namespace {

const logging::Logger& port_cleanup_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::infra::runtime::port_cleanup");
    return logger;
}

constexpr std::string_view kListenState = "0A";

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// The whole text must be a number in the given base: "8188" passes in base 10, while "", "self"
// and "12a" give none. socket_owners relies on this to pass over entries of /proc that are not
// processes.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, int base) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Compares whole path components, not characters: with the root /opt/run, /opt/run/bin/python lies
// under it and /opt/runtime/python does not.
bool is_under(const fs::path& path, const fs::path& root) {
    auto mismatch = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return mismatch.first == root.end();
}

// pidfd keeps the decision and the signal about one process, even if the
// number is reused in between.
bool end_process(pid_t pid) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return ::kill(pid, SIGKILL) == 0;
    platform::UniqueFd owner(pidfd);
    return ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
}

}  // namespace

// The port is the hexadecimal part after the last colon of the local address: "0100007F:1FFC"
// gives 0x1FFC, which is 8188. The address itself is not compared, so a listener on any local
// address counts. Rows that are short or do not parse are skipped.
std::vector<std::uint64_t> listening_inodes(std::string_view table, std::uint16_t port) {
    std::vector<std::uint64_t> inodes;
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        if (state != kListenState) continue;
        auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        auto local_port = parse_unsigned(std::string_view(local).substr(colon + 1), 16);
        auto inode_number = parse_unsigned(inode, 10);
        if (!local_port || *local_port != port || !inode_number || *inode_number == 0) continue;
        inodes.push_back(*inode_number);
    }
    return inodes;
}

std::vector<pid_t> socket_owners(const std::vector<std::uint64_t>& inodes) {
    std::set<std::string> wanted;
    // This is the link text a process's fd folder shows for a socket, so inode 4711 is looked for
    // as "socket:[4711]".
    for (auto inode : inodes) wanted.insert("socket:[" + std::to_string(inode) + "]");
    std::vector<pid_t> owners;
    if (wanted.empty()) return owners;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        auto pid = parse_unsigned(entry.path().filename().string(), 10);
        if (!pid) continue;
        std::error_code fd_error;
        for (const auto& fd : fs::directory_iterator(entry.path() / "fd", fd_error)) {
            std::error_code link_error;
            auto target = fs::read_symlink(fd.path(), link_error);
            if (link_error || !wanted.contains(target.string())) continue;
            owners.push_back(static_cast<pid_t>(*pid));
            // One match is enough; going on could list the same pid twice.
            break;
        }
    }
    return owners;
}

bool owned_by_runtime(pid_t pid, const Scope& scope) {
    // Tested first, so that no scope can make the application end itself.
    if (pid == ::getpid()) return false;
    if (scope.managed_pid && *scope.managed_pid == pid) return true;
    std::error_code error;
    fs::path executable = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", error);
    if (error) return false;
    fs::path root = fs::weakly_canonical(scope.runtime_root, error);
    // An empty root would count as the beginning of every path and so let any program through.
    if (error || root.empty()) return false;
    return is_under(executable.lexically_normal(), root.lexically_normal());
}

namespace {

std::optional<std::vector<std::uint64_t>> listeners_of(std::uint16_t port) {
    std::vector<std::uint64_t> inodes;
    bool any_table = false;
    // An IPv6 wildcard listener can take IPv4 connections too, yet it appears only in tcp6, so
    // both tables are read. One readable table is enough for an answer.
    for (const char* table_path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto table = read_file(table_path);
        if (!table) continue;
        any_table = true;
        auto found = listening_inodes(*table, port);
        inodes.insert(inodes.end(), found.begin(), found.end());
    }
    if (!any_table) return std::nullopt;
    return inodes;
}

std::optional<pid_t> parent_of(pid_t pid) {
    auto stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    if (!stat) return std::nullopt;
    // The program name stands in parentheses and may itself hold blanks or ")", so the fields are
    // counted from the last one: "42 (a) b) S 7" gives the state S and the parent 7.
    auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(fields >> state >> parent)) return std::nullopt;
    return static_cast<pid_t>(parent);
}

}  // namespace

std::optional<bool> listener_belongs_to(std::uint16_t port, pid_t pid) {
    auto inodes = listeners_of(port);
    if (!inodes || inodes->empty()) return std::nullopt;
    auto owners = socket_owners(*inodes);
    if (owners.empty()) return std::nullopt;  // sockets of other users cannot be mapped
    for (pid_t owner : owners) {
        // Climbs from the owner through its parents: if pid is 900 and its child 950 holds the
        // socket, the second step matches. The climb ends at process 1 or where a parent cannot be
        // read.
        for (std::optional<pid_t> current = owner; current && *current > 1; current = parent_of(*current)) {
            if (*current == pid) return true;
        }
    }
    return false;
}

// A process that is left alone or cannot be stopped is logged and does not make the call fail; the
// error is for the case that neither table could be read.
Result<bool> free_port(std::uint16_t port, const Scope& scope) {
    auto listeners = listeners_of(port);
    if (!listeners) return fail("failed to run port cleanup: {}", platform::os_error_text(errno));
    const std::vector<std::uint64_t>& inodes = *listeners;

    bool ended_any = false;
    for (pid_t pid : socket_owners(inodes)) {
        if (!owned_by_runtime(pid, scope)) {
            std::error_code error;
            auto executable = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", error);
            port_cleanup_log()->warn("port {} is held by process {} ({}) outside the runtime; left running", port, pid,
                        error ? std::string("unknown program") : executable.string());
            continue;
        }
        if (end_process(pid)) {
            port_cleanup_log()->info("stopped process {} listening on port {}", pid, port);
            ended_any = true;
        } else {
            port_cleanup_log()->warn("failed to stop process {} listening on port {}: {}", pid, port, platform::os_error_text(errno));
        }
    }
    // Only a process we ended leaves a port for the system to release.
    if (ended_any) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return ended_any;
}

}  // namespace vantro::infra::runtime::port_cleanup
