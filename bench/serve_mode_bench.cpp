// Round trips through the serve mode of the real executable, beside a bare
// cpp-httplib server on loopback in the same run: what the dispatcher, the
// command thread and the reply add to one HTTP exchange.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <httplib.h>

#include "bench_failure.h"
#include "lib/command_runtime.h"
#include "support/serve_process.h"

namespace serve_mode_bench {

using Clock = std::chrono::steady_clock;
using vantro::bench::fail;

// A `direct` command that answers at once: it reads the download progress the
// application holds in memory (200, the idle progress), no file, no database.
const std::string kSmallCommand = "/ipc/get_runtime_bundle_download_progress";

struct Figures {
    double median_us = 0;
    double p99_us = 0;
};

Figures measure(httplib::Client& client, const std::string& path, const httplib::Headers& headers, int count) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        auto start = Clock::now();
        auto response = client.Post(path.c_str(), headers, "{}", "application/json");
        auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (!response) fail("no answer to " + path);
        samples.push_back(elapsed);
    }
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

double calls_per_second(int port, const std::string& path, const httplib::Headers& headers, int connections,
                        std::chrono::seconds duration) {
    std::atomic<long> calls{0};
    std::vector<std::thread> threads;
    auto until = Clock::now() + duration;
    for (int index = 0; index < connections; ++index) {
        threads.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            while (Clock::now() < until) {
                if (client.Post(path.c_str(), headers, "{}", "application/json")) ++calls;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    return static_cast<double>(calls.load()) / static_cast<double>(duration.count());
}

void BM_ServeModeRoundTrip(benchmark::State& state) try {
    vantro::testing::TempFolder folder;
    vantro::testing::ServeProcess serve(folder);

    httplib::Server baseline;
    baseline.set_tcp_nodelay(true);
    baseline.Post("/ipc/echo", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("null", "application/json");
    });
    int baseline_port = baseline.bind_to_any_port("127.0.0.1");
    if (baseline_port < 0) fail("the baseline server could not bind");
    std::thread listener([&] { baseline.listen_after_bind(); });
    const vantro::bench::OnScopeExit stop_baseline([&] {
        baseline.stop();
        listener.join();
    });

    const httplib::Headers headers{{"X-Vantro-Token", serve.token()}};
    // A `direct` command: it runs on the command thread.
    const std::string& path = kSmallCommand;
    httplib::Client client("127.0.0.1", serve.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    if (auto first = client.Post(path.c_str(), headers, "{}", "application/json"); !first || first->status != 200)
        fail(path + " did not answer 200");
    httplib::Client baseline_client("127.0.0.1", baseline_port);
    baseline_client.set_keep_alive(true);
    baseline_client.set_tcp_nodelay(true);

    Figures serve_figures;
    Figures baseline_figures;
    for (auto _ : state) {
        serve_figures = measure(client, path, headers, 2000);
        baseline_figures = measure(baseline_client, "/ipc/echo", {}, 2000);
    }
    state.counters["serve_median_us"] = serve_figures.median_us;
    state.counters["serve_p99_us"] = serve_figures.p99_us;
    state.counters["baseline_median_us"] = baseline_figures.median_us;
    state.counters["baseline_p99_us"] = baseline_figures.p99_us;
    state.counters["median_ratio"] = serve_figures.median_us / baseline_figures.median_us;

    double serve_rate = calls_per_second(serve.port(), path, headers, 8, std::chrono::seconds(3));
    double baseline_rate = calls_per_second(baseline_port, "/ipc/echo", {}, 8, std::chrono::seconds(3));
    state.counters["serve_calls_per_s_8conn"] = serve_rate;
    state.counters["baseline_calls_per_s_8conn"] = baseline_rate;
    state.counters["rate_ratio"] = serve_rate / baseline_rate;
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_ServeModeRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

// One job handed to the command thread and its answer awaited, as the serve
// mode does for every `direct` command: two thread wake-ups and nothing else.
double thread_hop_median_us(vantro::lib::CommandRuntime& runtime, int count) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        auto start = Clock::now();
        std::promise<void> done;
        auto answered = done.get_future();
        runtime.run_direct([&done] { done.set_value(); });
        answered.wait();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A command beside a call the serve mode refuses (a wrong token: 401,
// nothing runs) on the same kept-alive connection of the same process: what
// running the command and coming back costs over one HTTP exchange that the
// serve mode answers itself. The two alternate in rounds so that a busy
// machine slows both alike; `between_rounds` runs after each round.
struct BesideRefused {
    double command_us = 0;
    double command_p99_us = 0;
    double refused_us = 0;
    double refused_p99_us = 0;
};

BesideRefused command_beside_refused_call(const vantro::testing::ServeProcess& serve, const std::string& path,
                                          const std::function<void()>& between_rounds = {}) {
    const httplib::Headers headers{{"X-Vantro-Token", serve.token()}};
    const httplib::Headers wrong_token{{"X-Vantro-Token", std::string(serve.token().size(), '0')}};
    httplib::Client client("127.0.0.1", serve.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    const auto status_of = [&](const httplib::Headers& with) {
        auto response = client.Post(path.c_str(), with, "{}", "application/json");
        return response ? response->status : 0;
    };
    if (const int status = status_of(wrong_token); status != 401)
        fail(path + " with a wrong token answered " + std::to_string(status) + ", not 401");
    if (const int status = status_of(headers); status != 200)
        fail(path + " answered " + std::to_string(status) + ", not 200");

    std::vector<double> command_medians;
    std::vector<double> refused_medians;
    std::vector<double> command_p99s;
    std::vector<double> refused_p99s;
    for (int round = 0; round < 10; ++round) {
        Figures command = measure(client, path, headers, 500);
        Figures refused = measure(client, path, wrong_token, 500);
        if (between_rounds) between_rounds();
        command_medians.push_back(command.median_us);
        refused_medians.push_back(refused.median_us);
        command_p99s.push_back(command.p99_us);
        refused_p99s.push_back(refused.p99_us);
    }
    return {median_of(command_medians), median_of(command_p99s), median_of(refused_medians), median_of(refused_p99s)};
}

void report(benchmark::State& state, const BesideRefused& figures) {
    state.counters["command_median_us"] = figures.command_us;
    state.counters["command_p99_us"] = figures.command_p99_us;
    state.counters["refused_median_us"] = figures.refused_us;
    state.counters["refused_p99_us"] = figures.refused_p99_us;
    state.counters["median_ratio"] = figures.command_us / figures.refused_us;
    state.counters["added_us"] = figures.command_us - figures.refused_us;
}

// The small command beside the refused call, and beside what the hand-off
// to the command thread alone costs on this machine.
void BM_ServeModeSmallCommandBesideRefusedCall(benchmark::State& state) try {
    vantro::testing::TempFolder folder;
    vantro::testing::ServeProcess serve(folder);
    vantro::lib::CommandRuntime runtime(1, 1);
    std::vector<double> hop_medians;
    BesideRefused figures;
    for (auto _ : state) {
        figures = command_beside_refused_call(serve, kSmallCommand,
                                              [&] { hop_medians.push_back(thread_hop_median_us(runtime, 500)); });
    }
    report(state, figures);
    state.counters["thread_hop_us"] = median_of(hop_medians);
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_ServeModeSmallCommandBesideRefusedCall)->Iterations(1)->Unit(benchmark::kMillisecond);

// `get_runtime_status` (about 550 bytes: the runtime's state, its manifest's
// facts and whether the server answers) beside the refused call. No server
// listens on the runtime's port here, as on a machine where ComfyUI is not
// installed or not yet running.
void BM_ServeModeRuntimeStatusBesideRefusedCall(benchmark::State& state) try {
    vantro::testing::TempFolder folder;
    vantro::testing::ServeProcess serve(folder);
    BesideRefused figures;
    for (auto _ : state) figures = command_beside_refused_call(serve, "/ipc/get_runtime_status");
    report(state, figures);
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_ServeModeRuntimeStatusBesideRefusedCall)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace serve_mode_bench
