// The runtime's installer and start-up, each measured next to the plain
// tools doing the same work in the same run. The time column is the subject;
// the counters give the baseline's milliseconds and the ratio subject / baseline.
//
//   InstallBundle: a 200 MiB bundle from a loopback server. Download with its
//     digest check against `curl -o` plus `sha256sum`, extraction against
//     `7zz x`, and the whole installation against `curl -o` plus `7zz x`.
//   StartToRunning: from the start of a retry to the status "running" with
//     the stand-in server, against the stand-in started by hand and polled
//     until it answers; the difference is the manager's own cost. The runtime
//     is installed as the bundle installer leaves it, manifest included, and
//     a start that does not reach "running" within the limit ends the
//     benchmark with the manager's last status instead of waiting forever.
#include <chrono>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "bench_failure.h"
#include "infra/runtime/archive.h"
#include "infra/runtime/bootstrap.h"
#include "infra/runtime/bundle_installer.h"
#include "infra/runtime/runtime_manager.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

namespace runtime_bench {

namespace fs = std::filesystem;
using namespace vantro;
using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(benchmark::State& state, const char* name, double subject_ms, double baseline_ms) {
    state.counters[std::string(name) + "_ms"] = subject_ms;
    state.counters[std::string(name) + "_baseline_ms"] = baseline_ms;
    state.counters[std::string(name) + "_ratio"] = subject_ms / baseline_ms;
}

void InstallBundle(benchmark::State& state) try {
    testing::TempFolder folder;
    testing::make_runtime_tree(folder / "tree/quorvel-runtime-linux-x86_64", {.padding_bytes = 200ull << 20});
    auto packed = testing::run_tool("/usr/bin/7zz", {"a", "-snl", "-mx=0", (folder / "bundle.7z").string(), "."}, folder / "tree");
    if (!packed.status.success()) {
        state.SkipWithError("7zz a failed");
        return;
    }
    const std::string digest = testing::run_tool("/usr/bin/sha256sum", {(folder / "bundle.7z").string()}).standard_output.substr(0, 64);
    testing::FixtureServer server;
    server.serve_file("/bundle.7z", folder / "bundle.7z");
    const std::string url = server.url("/bundle.7z");

    for (auto _ : state) {
        fs::remove_all(folder / "run");
        // Baseline: curl, sha256sum, 7zz.
        auto start = Clock::now();
        testing::run_tool("/usr/bin/curl", {"-s", "-o", (folder / "run/curl.7z").string(), "--create-dirs", url});
        testing::run_tool("/usr/bin/sha256sum", {(folder / "run/curl.7z").string()});
        const double baseline_download = milliseconds_since(start);
        start = Clock::now();
        testing::run_tool("/usr/bin/7zz", {"x", "curl.7z", "-o" + (folder / "run/curl-out").string(), "-y", "-bd"}, folder / "run");
        const double baseline_extract = milliseconds_since(start);

        // Subject: the installer, step by step, then whole.
        auto config = testing::runtime_test_config(folder / "run");
        infra::runtime::bundle_installer::SharedBundleProgress progress;
        start = Clock::now();
        auto installed = infra::runtime::bundle_installer::run_download(config, progress, {url, digest}, folder / "run/.local");
        const double whole = milliseconds_since(start);
        if (!installed) {
            state.SkipWithError(installed.message().c_str());
            return;
        }
        start = Clock::now();
        auto extracted = infra::runtime::archive::extract_archive(folder / "run/curl.7z", folder / "run/ours-out");
        const double extract = milliseconds_since(start);
        if (!extracted) return state.SkipWithError(extracted.message().c_str());

        state.SetIterationTime(whole / 1000.0);
        report(state, "install", whole, baseline_download + baseline_extract);
        report(state, "extract", extract, baseline_extract);
        state.counters["download_baseline_ms"] = baseline_download;
    }
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(InstallBundle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void StartToRunning(benchmark::State& state) try {
    testing::TempFolder folder;
    auto config = testing::runtime_test_config(folder.path());
    config.runtime.healthcheck_interval_ms = 20;
    testing::make_runtime_tree(folder / "runtime");
    namespace bootstrap = infra::runtime::bootstrap;
    if (auto saved = bootstrap::save_manifest(
            config.runtime, bootstrap::new_manifest(config.runtime, infra::runtime::InstallMode::ManagedBundle, "bench"));
        !saved) {
        state.SkipWithError(saved.message().c_str());
        return;
    }
    const auto limit = std::chrono::milliseconds(config.runtime.startup_timeout_ms) * 2;
    for (auto _ : state) {
        // Baseline: the stand-in started by hand, polled until it answers.
        const std::uint16_t port = testing::free_tcp_port();
        auto client = infra::runtime::build_health_client().value();
        auto start = Clock::now();
        platform::ChildSpec standin;
        standin.program = folder / "runtime/envs/comfyui-default/bin/python3";
        standin.arguments = {(folder / "runtime/comfyui/main.py").string(), "--listen", "127.0.0.1", "--port",
                             std::to_string(port), "--cpu"};
        standin.standard_error = platform::ChildOutput::inherit();
        auto child = platform::Child::spawn(standin);
        bool answered = false;
        while (!answered && Clock::now() - start < limit) {
            auto answer = client->send(infra::http::Request::get("http://127.0.0.1:" + std::to_string(port) + "/system_stats"));
            answered = answer && answer->status == 200;
            if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double baseline = milliseconds_since(start);
        if (child) {
            child->kill();
            (void)child->wait();
        }
        if (!answered) {
            state.SkipWithError("the stand-in started by hand did not answer within the limit");
            return;
        }

        auto manager = std::make_shared<infra::runtime::RuntimeManager>(config, infra::runtime::build_health_client().value(),
                                                                         platform::Environment{});
        start = Clock::now();
        infra::runtime::spawn_retry(manager);
        // Until running, or failed with no retry left, or out of time.
        const auto settled = [&] {
            const auto now = manager->status().state;
            return now == infra::runtime::RuntimeState::Ready ||
                   (now == infra::runtime::RuntimeState::Failed && !manager->retry_running.load());
        };
        while (!settled() && Clock::now() - start < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double subject = milliseconds_since(start);
        if (manager->status().state != infra::runtime::RuntimeState::Ready) {
            const std::string last = "the runtime did not reach running: " + manager->status().message.value_or("no message");
            (void)manager->shutdown();
            state.SkipWithError(last.c_str());
            return;
        }
        state.SetIterationTime(subject / 1000.0);
        report(state, "start", subject, baseline);
        state.counters["start_overhead_ms"] = subject - baseline;
        (void)manager->shutdown();
        while (manager->retry_running.load() && Clock::now() - start < 2 * limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(StartToRunning)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace runtime_bench
