#include "platform/owned_threads.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace vantro::platform {
namespace {

using namespace std::chrono_literals;

TEST(OwnedThreads, CloseWaitsForEveryThreadAndThenStartsNothing) {
    OwnedThreads threads;
    std::atomic<int> finished{0};
    for (int index = 0; index < 4; ++index) {
        ASSERT_TRUE(threads.start("worker", [&](std::stop_token) {
            std::this_thread::sleep_for(100ms);
            ++finished;
        }));
    }
    threads.close_and_join();
    EXPECT_EQ(finished.load(), 4) << "close returned before its threads were done";

    std::atomic<bool> ran{false};
    EXPECT_FALSE(threads.start("late", [&](std::stop_token) { ran = true; }));
    threads.close_and_join();
    EXPECT_FALSE(ran.load());
}

// A thread that keeps starting short threads while the set closes: the close
// must neither wait for it under its lock nor miss a thread it started.
TEST(OwnedThreads, AThreadMayStartOthersWhileTheSetCloses) {
    OwnedThreads threads;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::promise<void> first_started;
    ASSERT_TRUE(threads.start("starter", [&](std::stop_token) {
        while (threads.start("short", [&](std::stop_token) { ++finished; })) {
            if (++started == 1) first_started.set_value();
            std::this_thread::sleep_for(1ms);
        }
    }));
    first_started.get_future().wait();
    threads.close_and_join();
    EXPECT_GE(started.load(), 1);
    EXPECT_EQ(finished.load(), started.load());
}

// The orderly shutdown closes the set first and waits for it later: closing
// returns at once, and a body waiting for its stop wakes up then instead of
// when its wait would have run out.
TEST(OwnedThreads, ClosingAsksEveryBodyToStopWithoutWaitingForIt) {
    OwnedThreads threads;
    std::promise<void> waiting;
    std::promise<void> let_go;
    auto released = let_go.get_future().share();
    std::promise<bool> woken;
    ASSERT_TRUE(threads.start("pausing", [&](std::stop_token stop) {
        waiting.set_value();
        woken.set_value(sleep_unless_stopped(stop, 10min));
    }));
    ASSERT_TRUE(threads.start("busy", [released](std::stop_token) { released.wait(); }));
    waiting.get_future().wait();

    threads.close();
    auto stopped = woken.get_future();
    ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "the pause did not end at the stop";
    EXPECT_TRUE(stopped.get());
    let_go.set_value();
    threads.close_and_join();

    std::stop_source never;
    EXPECT_FALSE(sleep_unless_stopped(never.get_token(), 1ms)) << "a pause that runs out is no stop";
}

TEST(OwnedThreads, ThreadsCarryTheirNameCutToWhatTheSystemKeeps) {
    struct Case {
        std::string name;
        std::string kept;
    };
    const Case cases[] = {
        {"catalog-sync", "catalog-sync"},
        {"fifteen-bytes-x", "fifteen-bytes-x"},
        {"runtime-bundle-download", "runtime-bundle-"},
    };
    OwnedThreads threads;
    for (const auto& c : cases) {
        std::promise<std::string> seen;
        ASSERT_TRUE(threads.start(c.name, [&seen](std::stop_token) {
            char name[64] = {};
            ::pthread_getname_np(::pthread_self(), name, sizeof name);
            seen.set_value(name);
        }));
        EXPECT_EQ(seen.get_future().get(), c.kept) << c.name;
    }
}

}  // namespace
}  // namespace vantro::platform
