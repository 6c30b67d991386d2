// Eight asynchronous commands that each wait for a loopback server answering
// in 200 ms, beside one such command alone: with the transfers on the client's
// own thread the eight take about as long as one, although the command layer
// has only four asynchronous workers.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "api/binding.h"
#include "bench_failure.h"
#include "infra/http/http_client.h"
#include "infra/json/json_text.h"
#include "lib/dispatcher.h"

namespace vantro {
namespace http_client_bench {

using Clock = std::chrono::steady_clock;
constexpr auto kServerDelay = std::chrono::milliseconds(200);
constexpr int kCalls = 8;

infra::http::Client* bench_client = nullptr;

api::Pending fetch_later(api::Named<"url", std::string> url, api::Completion<std::string> done) {
    bench_client->start(infra::http::Request::get(url.value), [done](infra::http::Outcome outcome) {
        done.resolve_with([&]() -> Result<std::string> {
            if (!outcome) return Error{outcome.failure().text()};
            return outcome->body;
        });
    });
    return done.pending();
}

const lib::CommandEntry kTable[] = {{"fetch_later", lib::RunKind::Async, api::bind_and_run<&fetch_later>}};

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sends `count` calls at once and waits for every answer.
double run_calls(lib::Dispatcher& dispatcher, const std::string& url, int count) {
    std::vector<std::future<api::Reply>> answers;
    const auto start = Clock::now();
    for (int index = 0; index < count; ++index) {
        auto promise = std::make_shared<std::promise<api::Reply>>();
        answers.push_back(promise->get_future());
        api::CommandCall call;
        call.command = "fetch_later";
        call.body = *infra::json::parse_json_text(R"({"url":")" + url + R"("})");
        call.reply = api::ReplyHandle([promise](api::Reply reply) { promise->set_value(std::move(reply)); });
        dispatcher.invoke(std::move(call));
    }
    // Every answer is awaited before any failure is told: the calls hold
    // their promises.
    bool all_succeeded = true;
    for (auto& answer : answers) all_succeeded = answer.get().success && all_succeeded;
    if (!all_succeeded) bench::fail("a fetch_later call failed");
    return milliseconds_since(start);
}

void BM_EightAsyncCallsBesideOne(benchmark::State& state) try {
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kCalls * 2); };
    server.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(kServerDelay);
        response.set_content("done", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) bench::fail("the slow server could not bind");
    std::thread serving([&] { server.listen_after_bind(); });
    const bench::OnScopeExit stop_server([&] {
        server.stop();
        serving.join();
    });
    while (!server.is_running()) std::this_thread::yield();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/slow";

    infra::http::Client client;
    bench_client = &client;
    lib::CommandRuntime runtime;  // the application's pool: four asynchronous workers
    lib::Dispatcher dispatcher(kTable, nullptr, runtime);
    const bench::OnScopeExit stop_calls([&] {
        runtime.stop();
        client.stop();
    });

    double one_ms = 0;
    double eight_ms = 0;
    for (auto _ : state) {
        one_ms = run_calls(dispatcher, url, 1);
        eight_ms = run_calls(dispatcher, url, kCalls);
        state.SetIterationTime(eight_ms / 1000.0);
    }
    state.counters["one_call_ms"] = one_ms;
    state.counters["eight_calls_ms"] = eight_ms;
    state.counters["eight_vs_one"] = eight_ms / one_ms;
} catch (const std::exception& failure) {
    bench::skip(state, failure);
}
BENCHMARK(BM_EightAsyncCallsBesideOne)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace http_client_bench
}  // namespace vantro
