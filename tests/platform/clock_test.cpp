/*
 * Draws 20000 values on each of eight threads at once, then checks every thread's own sequence and
 * the merged 160000 values.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace vantro::platform {
namespace {

TEST(UniqueUnixNanos, NeverRepeatsAcrossThreadsAndRisesWithinEach) {
    constexpr int kThreads = 8;
    constexpr int kCallsPerThread = 20000;
    std::vector<std::vector<std::int64_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int thread_index = 0; thread_index < kThreads; ++thread_index) {
        // Each thread fills a vector of its own, so the test adds no lock that could hide a race.
        // `drawn` has its full size beforehand, which keeps the references valid.
        threads.emplace_back([&values = drawn[thread_index]] {
            values.reserve(kCallsPerThread);
            for (int call = 0; call < kCallsPerThread; ++call) values.push_back(unique_unix_nanos());
        });
    }
    for (auto& thread : threads) thread.join();

    std::vector<std::int64_t> all;
    for (const auto& values : drawn) {
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        // is_sorted accepts equal neighbours; this check makes the rise strict.
        EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end());
        all.insert(all.end(), values.begin(), values.end());
    }
    // Sorting puts equal values from different threads side by side, where adjacent_find can see
    // them.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a value was handed out twice";
    EXPECT_GT(all.front(), 0);
}

}  // namespace
}  // namespace vantro::platform
