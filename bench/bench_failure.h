// How a benchmark that cannot run ends: whatever stops it throws (the
// helpers below, the test support, the checks of the benchmarks), and the
// benchmark's function-try-block hands the text to Google Benchmark's
// SkipWithError. Unwinding runs every destructor on the way out, so the
// serve processes, servers and folders a benchmark made are ended and
// removed, and the run goes on with the next benchmark. Nothing in bench/
// aborts or exits.
//
//     void BM_Something(benchmark::State& state) try {
//         ...
//         if (!answer) vantro::bench::fail("no answer");
//     } catch (const std::exception& failure) {
//         vantro::bench::skip(state, failure);
//     }
#pragma once

#include <benchmark/benchmark.h>

#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace vantro::bench {

[[noreturn]] inline void fail(const std::string& why) { throw std::runtime_error(why); }

// The benchmark reported as one that could not run (once: a benchmark that
// already said why keeps its first reason).
inline void skip(benchmark::State& state, const std::exception& failure) {
    if (!state.error_occurred()) state.SkipWithError(failure.what());
}

// Runs `work` when the scope is left, however it is left: a server's stop and
// its listener's join, say, since a std::thread still joinable when it is
// destroyed would end the whole run.
class OnScopeExit {
public:
    explicit OnScopeExit(std::function<void()> work) : work_(std::move(work)) {}
    ~OnScopeExit() {
        if (work_) work_();
    }
    OnScopeExit(const OnScopeExit&) = delete;
    OnScopeExit& operator=(const OnScopeExit&) = delete;

private:
    std::function<void()> work_;
};

// The first failure thrown on any of several threads, kept to be thrown
// again on the thread that joined them: a failure left to escape a thread's
// function would end the whole run.
class FirstFailure {
public:
    template <class Work>
    void run(Work&& work) noexcept {
        try {
            std::forward<Work>(work)();
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
    }
    void rethrow() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr failure_;
};

}  // namespace vantro::bench
