// How long the serve mode takes to exit after SIGTERM while a catalog
// synchronisation the cloud never answers, a runtime bundle download that
// never ends and an ffmpeg install are in flight, beside the exit of an idle
// serve process in the same run. Aim: under 2 s with the jobs in flight.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "support/endless_server.h"
#include "support/runtime_fixture.h"
#include "support/serve_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vantro::testing::ServeProcess;

double exit_seconds(ServeProcess& serve) {
    const auto start = Clock::now();
    serve.process().signal(SIGTERM);
    auto ended = serve.process().wait(std::chrono::seconds(60));
    if (!ended.exited) std::abort();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double idle_exit_seconds() {
    vantro::testing::TempFolder home;
    ServeProcess serve(home);
    return exit_seconds(serve);
}

double busy_exit_seconds() {
    vantro::testing::TempFolder home;
    const auto program = vantro::testing::application_shipping_ffmpeg(home / "app");
    fs::create_directories(home / "bin");
    vantro::testing::EndlessServer cloud;
    cloud.silent("/api/products/catalog");
    cloud.trickle("/bundle.7z");
    cloud.answer("/api/products/runtime-env-configs",
                 R"([{"scopeType":"global","scopeRef":"runtime_bundle","envKey":"RUNTIME_BUNDLE_DOWNLOAD_URL",)"
                 R"("valueTemplate":")" + cloud.origin() + R"(/bundle.7z","enabled":true,"updatedAt":1}])");
    ServeProcess serve(home, {{"CLOUD_API_BASE_URL", cloud.origin() + "/api"}, {"PATH", (home / "bin").string()}},
                       program);
    if (!cloud.wait_for_requests("/api/products/catalog", 1)) std::abort();
    if (serve.call("start_runtime_bundle_download").first != 200) std::abort();
    if (!cloud.wait_for_requests("/bundle.7z", 1)) std::abort();
    if (serve.call("start_ffmpeg_windows_bundle_install").first != 200) std::abort();
    return exit_seconds(serve);
}

void BM_ServeExitOnSigtermWithJobsInFlight(benchmark::State& state) {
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
}
BENCHMARK(BM_ServeExitOnSigtermWithJobsInFlight)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
