#include "infra/runtime/background_threads.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

namespace vantro::infra::runtime {
namespace {

using namespace std::chrono_literals;

TEST(BackgroundThreads, CloseWaitsForEveryThreadAndThenStartsNothing) {
    BackgroundThreads threads;
    std::atomic<int> finished{0};
    for (int index = 0; index < 4; ++index) {
        ASSERT_TRUE(threads.start([&] {
            std::this_thread::sleep_for(100ms);
            ++finished;
        }));
    }
    threads.close_and_join();
    EXPECT_EQ(finished.load(), 4) << "close returned before its threads were done";

    std::atomic<bool> ran{false};
    EXPECT_FALSE(threads.start([&] { ran = true; }));
    threads.close_and_join();
    EXPECT_FALSE(ran.load());
}

// A thread that keeps starting short threads while the set closes: the close
// must neither wait for it under its lock nor miss a thread it started.
TEST(BackgroundThreads, AThreadMayStartOthersWhileTheSetCloses) {
    BackgroundThreads threads;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::promise<void> first_started;
    ASSERT_TRUE(threads.start([&] {
        while (threads.start([&] { ++finished; })) {
            if (++started == 1) first_started.set_value();
            std::this_thread::sleep_for(1ms);
        }
    }));
    first_started.get_future().wait();
    threads.close_and_join();
    EXPECT_GE(started.load(), 1);
    EXPECT_EQ(finished.load(), started.load());
}

// The owner of a set may be released by one of the set's own threads, which
// then closes the set from inside: it must let itself go, not join itself.
TEST(BackgroundThreads, AThreadThatReleasesTheOwnerOfItsSetLetsItselfGo) {
    struct Owner {
        BackgroundThreads threads;
        std::promise<void> destroyed;
        ~Owner() {
            threads.close_and_join();
            destroyed.set_value();
        }
    };
    auto owner = std::make_shared<Owner>();
    auto destroyed = owner->destroyed.get_future();
    std::promise<void> go;
    auto released = go.get_future().share();
    std::atomic<bool> other_finished{false};
    ASSERT_TRUE(owner->threads.start([&other_finished] {
        std::this_thread::sleep_for(50ms);
        other_finished = true;
    }));
    ASSERT_TRUE(owner->threads.start([owner, released] { released.wait(); }));
    owner.reset();
    go.set_value();
    ASSERT_EQ(destroyed.wait_for(60s), std::future_status::ready) << "the owner's last thread joined itself";
    EXPECT_TRUE(other_finished.load()) << "the owner's other threads are waited for";
}

}  // namespace
}  // namespace vantro::infra::runtime
