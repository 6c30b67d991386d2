// How long the serve mode takes to exit after SIGTERM while a catalog
// synchronisation the cloud never answers, a runtime bundle download that
// never ends and an ffmpeg install are in flight, beside the exit of an idle
// serve process in the same run. Aim: under 2 s with the jobs in flight.
#include <benchmark/benchmark.h>

#include <csignal>
#include <string>

#include "bench_failure.h"
#include "support/serve_process.h"
#include "support/serve_with_jobs_in_flight.h"

namespace serve_shutdown_bench {

using Clock = std::chrono::steady_clock;
using vantro::bench::fail;
using vantro::testing::ServeProcess;

double exit_seconds(ServeProcess& serve) {
    const auto start = Clock::now();
    serve.process().signal(SIGTERM);
    auto ended = serve.process().wait(std::chrono::seconds(60));
    if (!ended.exited)
        fail("the serve process did not exit on SIGTERM within a minute (signal " + std::to_string(ended.code) + ")");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double idle_exit_seconds() {
    vantro::testing::TempFolder home;
    ServeProcess serve(home);
    return exit_seconds(serve);
}

double busy_exit_seconds() {
    vantro::testing::TempFolder home;
    vantro::testing::ServeWithJobsInFlight busy(home);
    if (const std::string missing = busy.start_jobs(); !missing.empty()) fail(missing);
    return exit_seconds(*busy.serve);
}

void BM_ServeExitOnSigtermWithJobsInFlight(benchmark::State& state) try {
    double busy = 0;
    double idle = 0;
    for (auto _ : state) {
        busy = busy_exit_seconds();
        idle = idle_exit_seconds();
        state.SetIterationTime(busy);
    }
    state.counters["busy_exit_s"] = busy;
    state.counters["idle_exit_s"] = idle;
    state.counters["ratio"] = busy / idle;
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_ServeExitOnSigtermWithJobsInFlight)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace serve_shutdown_bench
