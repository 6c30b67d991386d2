/*
 * Covers finding the processes that listen on a TCP port and ending those that belong to the
 * managed runtime. The path runs from socket table text to inodes, from inodes to owning pids, and
 * from there to the decision whether a pid is ours. Real Python listeners are started both outside
 * and inside a runtime root, so the choice is tested on live processes.
 */
#include "infra/runtime/port_cleanup.h"

#include <chrono>

#include <gtest/gtest.h>

#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace vantro::infra::runtime::port_cleanup {
namespace {

using testing::TempFolder;

TEST(PortCleanup, ListenersAreReadFromTheSocketTables) {
    // Addresses and ports are hexadecimal: 4714 is port 18196 and 1F90 is 8080. State 0A means
    // listening and 01 established, so inode 2222 is passed over although its port matches. The
    // row with the long address is the IPv6 form, and the last line must be skipped without an
    // error.
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:4714 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1111 1 0\n"
        "   1: 0100007F:4714 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 2222 1 0\n"
        "   2: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 3333 1 0\n"
        "   3: 00000000000000000000000001000000:4714 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000 0 0 4444 1 0\n"
        "garbage line\n";
    EXPECT_EQ(listening_inodes(table, 0x4714), (std::vector<std::uint64_t>{1111, 4444}))
        << "only listening sockets on the port; an established connection is not a listener";
    EXPECT_EQ(listening_inodes(table, 8080), (std::vector<std::uint64_t>{3333}));
    EXPECT_TRUE(listening_inodes(table, 1).empty());
}


// A python listener started from `python`, waited for until it listens.
platform::Child start_listener(const std::filesystem::path& python, std::uint16_t port) {
    platform::ChildSpec spec;
    spec.program = python;
    spec.arguments = {"-c", "import socket, time\ns = socket.socket()\ns.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                            "s.bind(('127.0.0.1', " + std::to_string(port) + "))\ns.listen()\ntime.sleep(120)\n"};
    spec.standard_error = platform::ChildOutput::inherit();
    auto child = platform::Child::spawn(spec);
    if (!child) throw std::runtime_error(child.message());
    // Spawning returns before Python has bound the socket, so the tables are polled for up to ten
    // seconds. Without this wait free_port could look too early and find nobody listening.
    bool listening = testing::wait_until(
        [&] {
            for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
                if (!listening_inodes(testing::file_contents(table), port).empty()) return true;
            }
            return false;
        },
        std::chrono::seconds(10));
    if (!listening) throw std::runtime_error("listener did not start");
    return std::move(child).value();
}

TEST(PortCleanup, EndsOnlyProcessesOfTheRuntime) {
    TempFolder folder;
    const auto runtime_root = folder / "runtime";
    testing::make_runtime_tree(runtime_root);
    const auto ours_python = runtime_root / "envs/comfyui-default/bin/python3";

    const std::uint16_t foreign_port = testing::free_tcp_port();
    auto foreign = start_listener(testing::debian_python(), foreign_port);
    // The result tells two things apart: success of the call, and as its value whether a process
    // was ended. Here the call succeeds with false.
    auto left_alone = free_port(foreign_port, {runtime_root, std::nullopt});
    ASSERT_TRUE(left_alone) << left_alone.message();
    EXPECT_FALSE(*left_alone) << "nothing of ours was ended";
    EXPECT_TRUE(testing::process_alive(foreign.pid())) << "a program outside the runtime root is left alone";
    EXPECT_EQ(socket_owners(listening_inodes(testing::file_contents("/proc/net/tcp"), foreign_port)),
              std::vector<pid_t>{foreign.pid()});
    // The same foreign pid counts as ours once it is passed as the managed child, even though its
    // program lies outside the root.
    EXPECT_TRUE(owned_by_runtime(foreign.pid(), {runtime_root, foreign.pid()})) << "the managed child is ours";

    const std::uint16_t stale_port = testing::free_tcp_port();
    auto stale = start_listener(ours_python, stale_port);
    const auto started = std::chrono::steady_clock::now();
    auto freed = free_port(stale_port, {runtime_root, std::nullopt});
    ASSERT_TRUE(freed) << freed.message();
    EXPECT_TRUE(*freed);
    // Ending a process includes a wait of at least 200 ms before free_port returns.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    auto ended = stale.wait();
    ASSERT_TRUE(ended) << ended.message();
    EXPECT_EQ(ended->text(), "signal: 9") << "a server left behind under the runtime root is ended";

    // The foreign listener is killed and reaped first, so its port has no listener when free_port
    // is asked again.
    foreign.kill();
    (void)foreign.wait();
    auto nothing = free_port(foreign_port, {runtime_root, std::nullopt});
    ASSERT_TRUE(nothing) << "nothing listening is success: " << nothing.message();
    EXPECT_FALSE(*nothing) << "and ends nothing, so it waits for nothing";
}

}  // namespace
}  // namespace vantro::infra::runtime::port_cleanup
