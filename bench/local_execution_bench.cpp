// The local road's costs, each beside a baseline measured in the same run:
// filling a large workflow next to copying it, saving a large PNG output next
// to `vips copy` of the same file, and whole local tasks against the ComfyUI
// double next to the bare ComfyUI exchanges they make. The time column is the
// subject; the counters give the baseline and the ratio subject / baseline.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_failure.h"
#include "core/executor/local_executor.h"
#include "core/executor/output_collection.h"
#include "core/executor/published_outputs.h"
#include "core/executor/workflow_fill.h"
#include "core/image/image.h"
#include "platform/child_process.h"
#include "support/comfyui_double.h"
#include "support/image_fixtures.h"
#include "support/local_catalog_double.h"
#include "support/temp_folder.h"

namespace local_execution_bench {

namespace fs = std::filesystem;
using namespace vantro;
using core::executor::JsonValue;
using Clock = std::chrono::steady_clock;

template <class Work>
double seconds_of(Work&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(benchmark::State& state, double subject_total, double baseline_total, const char* baseline_name) {
    state.counters[baseline_name] = benchmark::Counter(baseline_total * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = baseline_total > 0 ? subject_total / baseline_total : 0;
}

// 300 nodes in the shape of a large product workflow; 40 of their inputs are placeholders.
JsonValue large_prompt() {
    JsonValue prompt = JsonValue::object();
    for (int node = 1; node <= 300; ++node) {
        JsonValue inputs{{"seed", node * 7919},
                         {"cfg", 6.5},
                         {"sampler_name", "euler"},
                         {"scheduler", "normal"},
                         {"denoise", 1.0},
                         {"model", {std::to_string(node > 1 ? node - 1 : 1), 0}},
                         {"text", fmt::format("a product photograph, studio light, node {}", node)}};
        if (node % 15 == 0) inputs["steps"] = fmt::format("{{{{steps_{}}}}}", node / 15);
        if (node % 15 == 1) inputs["text"] = fmt::format("${{prompt_{}}}", node / 15);
        prompt[std::to_string(node)] = {{"class_type", "KSampler"}, {"inputs", inputs}, {"_meta", {{"title", "Sampler"}}}};
    }
    return prompt;
}

void BM_FillWorkflow300Nodes40Placeholders(benchmark::State& state) try {
    const JsonValue prompt = large_prompt();
    core::task::Task task;
    task.id = "task-1";
    task.product_type = "image.main_set";
    task.input = JsonValue{{"image", "/shop/shoe.png"}};
    for (int index = 0; index < 20; ++index) {
        task.input[fmt::format("steps_{}", index)] = 20 + index;
        task.input[fmt::format("prompt_{}", index)] = fmt::format("prompt {}", index);
    }
    const std::map<std::string, JsonValue> replacements{{"steps_1", 30}, {"prompt_2", "${prompt_2}"}, {"out", "o/${taskId}"}};

    const auto fill = [&] {
        JsonValue filled = prompt;
        core::executor::substitute_placeholders(filled, core::executor::workflow_variables(task, replacements, "shoe.png"));
        return filled;
    };
    const auto copy = [&] { return JsonValue(prompt); };
    double subject_total = 0;
    double baseline_total = 0;
    bool subject_first = true;
    for (auto _ : state) {
        // Each result is freed outside the timing, and the order alternates so
        // that neither side always meets a warm or a cold allocator.
        JsonValue filled;
        JsonValue copied;
        double subject = 0;
        double baseline = 0;
        if (subject_first) {
            subject = seconds_of([&] { filled = fill(); });
            baseline = seconds_of([&] { copied = copy(); });
        } else {
            baseline = seconds_of([&] { copied = copy(); });
            subject = seconds_of([&] { filled = fill(); });
        }
        subject_first = !subject_first;
        benchmark::DoNotOptimize(filled);
        benchmark::DoNotOptimize(copied);
        state.SetIterationTime(subject);
        subject_total += subject;
        baseline_total += baseline;
    }
    report(state, subject_total, baseline_total, "copy_ms");
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_FillWorkflow300Nodes40Placeholders)->UseManualTime()->Unit(benchmark::kMicrosecond);

void run_vips_copy(const fs::path& from, const fs::path& to) {
    vantro::platform::ChildSpec spec;
    spec.program = "/usr/bin/vips";
    spec.arguments = {"copy", from.string(), to.string()};
    spec.standard_output = vantro::platform::ChildOutput::inherit();
    spec.standard_error = vantro::platform::ChildOutput::inherit();
    auto child = vantro::platform::Child::spawn(spec);
    if (!child) throw std::runtime_error("vips could not be started");
    auto status = child->wait();
    if (!status || !status->success()) throw std::runtime_error("vips copy failed");
}

// A generated picture: smooth shading with fine grain, as model outputs have.
fs::path large_png(const vantro::testing::TempFolder& folder) {
    vantro::testing::require_vips();
    const fs::path path = folder / "large.png";
    const auto x = vips::VImage::xyz(4096, 4096);
    const auto shade = (x[0] * 0.03 + x[1] * 0.02).sin() * 60 + 128;
    const auto grain = vips::VImage::gaussnoise(4096, 4096, vips::VImage::option()->set("sigma", 6.0));
    const auto red = shade + grain;
    vips::VImage::bandjoin({red, shade, red * 0.5 + 40}).cast(VIPS_FORMAT_UCHAR).pngsave(path.c_str());
    return path;
}

// How task outputs are saved: the image decoded and written as PNG with the encoder's defaults.
void BM_SaveLargePngOutput(benchmark::State& state) try {
    vantro::testing::TempFolder folder;
    const fs::path source = large_png(folder);
    double subject_total = 0;
    double baseline_total = 0;
    int round = 0;
    for (auto _ : state) {
        const fs::path saved = folder / fmt::format("saved{}.png", round);
        const fs::path copied = folder / fmt::format("copied{}.png", round++);
        const double subject = seconds_of([&] {
            auto decoded = core::image::decode_image(source);
            if (!decoded) throw std::runtime_error(decoded.message());
            if (auto written = core::image::save_image(*decoded, saved, core::image::JpegAlpha::FlattenOntoWhite); !written)
                throw std::runtime_error(written.message());
        });
        const double baseline = seconds_of([&] { run_vips_copy(source, copied); });
        fs::remove(saved);
        fs::remove(copied);
        state.SetIterationTime(subject);
        subject_total += subject;
        baseline_total += baseline;
    }
    report(state, subject_total, baseline_total, "vips_copy_ms");
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_SaveLargePngOutput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// A PNG output into a PNG name: the copy with its header check, next to a plain file copy.
void BM_CopyLargePngOutput(benchmark::State& state) try {
    vantro::testing::TempFolder folder;
    const fs::path source = large_png(folder);
    fs::create_directories(folder / "runtime" / "comfyui" / "output");
    fs::rename(source, folder / "runtime" / "comfyui" / "output" / "large.png");
    infra::config::AppConfig config = infra::config::AppConfig::defaults();
    config.runtime.runtime_root = (folder / "runtime").string();
    config.runtime.data_root = (folder / "data").string();
    vantro::testing::LocalCatalogDouble catalog;
    core::task::Task task;
    task.input = JsonValue{{"output_dir", (folder / "out").string()}};
    const std::vector<infra::comfyui::HistoryOutputImage> images{{"9", {"large.png", "", "output"}, 0}};
    double subject_total = 0;
    double baseline_total = 0;
    for (auto _ : state) {
        std::vector<fs::path> saved;
        const double subject = seconds_of([&] {
            // A record of its own each time, kept nowhere: every iteration
            // publishes anew instead of finding the last one's file as its own.
            core::executor::PublishedOutputs published(task.input, [](const JsonValue&) { return ok(); });
            auto copied = core::executor::copy_outputs(config, catalog, task, images, published);
            if (!copied) throw std::runtime_error(copied.message());
            saved = *copied;
        });
        const double baseline = seconds_of([&] {
            fs::copy_file(folder / "runtime" / "comfyui" / "output" / "large.png", folder / "plain.png");
        });
        for (const auto& path : saved) fs::remove(path);
        fs::remove(folder / "plain.png");
        state.SetIterationTime(subject);
        subject_total += subject;
        baseline_total += baseline;
    }
    report(state, subject_total, baseline_total, "file_copy_ms");
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_CopyLargePngOutput)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// A local road that inverts a picture: the ComfyUI double, the configuration
// that points at it, and the one product whose package holds the prompt.
struct InvertRoad {
    InvertRoad() : server(folder / "runtime" / "comfyui") {
        config.comfyui_base_url = server.base_url();
        config.runtime.runtime_root = (folder / "runtime").string();
        config.runtime.data_root = (folder / "data").string();
        catalog->put_product({"image.main_set", "pkg@1", std::nullopt});
        catalog->put_package("pkg@1", {{}, {"wf", "pkg", {}, {}}});
        fs::create_directories(folder / "data" / "product-packages" / "pkg");
        std::ofstream(folder / "data" / "product-packages" / "pkg" / "workspace.json") << JsonValue{{"prompt", prompt}}.dump();
        fs::create_directories(folder / "shop");
    }

    vantro::testing::TempFolder folder;
    vantro::testing::ComfyUiDouble server;
    infra::config::AppConfig config = infra::config::AppConfig::defaults();
    std::shared_ptr<vantro::testing::LocalCatalogDouble> catalog = std::make_shared<vantro::testing::LocalCatalogDouble>();
    const JsonValue prompt{
        {"1", {{"class_type", "LoadImage"}, {"inputs", {{"image", "{{image}}"}}}}},
        {"2", {{"class_type", "ImageInvert"}, {"inputs", {{"image", {"1", 0}}}}}},
        {"3", {{"class_type", "SaveImage"}, {"inputs", {{"images", {"2", 0}}, {"filename_prefix", "{{output_prefix}}"}}}}}};
};

struct NoProgress final : core::executor::TaskProgress {
    Status set_running(std::string_view, float) override { return ok(); }
    Status store_published(std::string_view, const JsonValue&) override { return ok(); }
};

// The whole local road for `task_count` tasks on five workers (the default
// concurrency) against a server that runs each prompt at once, next to the
// same server exchanges made bare (upload, submit, wait) by five threads.
void BM_LocalRoadTasksPerSecond(benchmark::State& state) try {
    constexpr int kWorkers = 5;
    const int task_count = static_cast<int>(state.range(0));
    const std::uint64_t poll_ms = static_cast<std::uint64_t>(state.range(1));
    InvertRoad road;
    road.config.comfyui_poll_interval_ms = poll_ms;
    vantro::testing::write_png(road.folder / "shop" / "shoe.png", 512, 512, {200, 100, 50});

    auto on_workers = [&](auto&& one_task) {
        std::atomic<int> next{0};
        std::atomic<int> failures{0};
        vantro::bench::FirstFailure thrown;
        std::vector<std::thread> workers;
        for (int worker = 0; worker < kWorkers; ++worker) {
            workers.emplace_back([&] {
                thrown.run([&] {
                    auto executor = core::executor::LocalTaskExecutor::create(road.config, road.catalog);
                    if (!executor) {
                        ++failures;
                        return;
                    }
                    for (int index = next++; index < task_count; index = next++) {
                        if (!one_task(*executor, index)) ++failures;
                    }
                });
            });
        }
        for (auto& thread : workers) thread.join();
        thrown.rethrow();
        if (failures > 0) throw std::runtime_error(fmt::format("{} tasks failed", failures.load()));
    };

    double subject_total = 0;
    double baseline_total = 0;
    for (auto _ : state) {
        const double subject = seconds_of([&] {
            on_workers([&](core::executor::LocalTaskExecutor& executor, int index) {
                core::task::Task task;
                task.id = fmt::format("task-{}", index);
                task.product_type = "image.main_set";
                task.input = JsonValue{{"image", (road.folder / "shop" / "shoe.png").string()},
                                       {"output_dir", (road.folder / "out").string()}};
                NoProgress progress;
                const auto outcome = core::executor::run_local_task(executor, progress, task);
                if (outcome.kind != core::executor::LocalRunOutcome::Kind::Completed)
                    fmt::print(stderr, "task {} failed: {}\n", task.id, outcome.error);
                return outcome.kind == core::executor::LocalRunOutcome::Kind::Completed;
            });
        });
        const double baseline = seconds_of([&] {
            on_workers([&](core::executor::LocalTaskExecutor& executor, int index) {
                auto& client = executor.client();
                auto upload = client.upload_image(road.folder / "shop" / "shoe.png", fmt::format("bare-{}.png", index));
                if (!upload) return false;
                JsonValue filled = road.prompt;
                filled["1"]["inputs"]["image"] = upload->name;
                filled["3"]["inputs"]["filename_prefix"] = fmt::format("bare/{}", index);
                auto accepted = client.submit_prompt(filled);
                return accepted && client.wait_for_history(accepted->prompt_id, 60000, poll_ms);
            });
        });
        fs::remove_all(road.folder / "out");
        fs::remove_all(road.server.output_folder() / "bare");
        state.SetIterationTime(subject);
        subject_total += subject;
        baseline_total += baseline;
    }
    state.counters["tasks_per_s"] = benchmark::Counter(task_count * static_cast<double>(state.iterations()) / subject_total);
    state.counters["bare_tasks_per_s"] =
        benchmark::Counter(task_count * static_cast<double>(state.iterations()) / baseline_total);
    report(state, subject_total, baseline_total, "bare_ms");
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
// The default poll interval (1500 ms) bounds the rate; 10 ms shows the road's own cost.
BENCHMARK(BM_LocalRoadTasksPerSecond)->Args({20, 1500})->Args({100, 10})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Twenty tasks one after the other on one worker with the default
// configuration, the time a merchant waits for a batch; beside them the
// plain client of the same exchanges (upload, submit, the history every
// 50 ms, the output copied out). With the server's WebSocket taken away the
// road falls back to its poll alone, as it waited before it listened there.
void BM_LocalTasksInARow(benchmark::State& state) try {
    constexpr int kTasks = 20;
    constexpr std::uint64_t kBaselinePollMs = 50;
    const bool socket = state.range(0) != 0;
    InvertRoad road;
    if (!socket) road.server.set_socket(vantro::testing::ComfySocket::Absent);
    fs::create_directories(road.folder / "bare-out");
    auto executor = core::executor::LocalTaskExecutor::create(road.config, road.catalog);
    if (!executor) throw std::runtime_error(executor.message());
    auto plain = infra::comfyui::ComfyUiClient::create(road.server.base_url());
    if (!plain) throw std::runtime_error(plain.message());

    double subject_total = 0;
    double baseline_total = 0;
    int round = 0;
    for (auto _ : state) {
        // New pixels every round, so no run is answered from the server's cache.
        const fs::path image = road.folder / "shop" / fmt::format("shoe-{}.png", round);
        vantro::testing::write_png(image, 512, 512, {static_cast<double>(round % 250), 100, 50});
        const double subject = seconds_of([&] {
            for (int index = 0; index < kTasks; ++index) {
                core::task::Task task;
                task.id = fmt::format("task-{}-{}", round, index);
                task.product_type = "image.main_set";
                task.input = JsonValue{{"image", image.string()}, {"output_dir", (road.folder / "out").string()}};
                NoProgress progress;
                const auto outcome = core::executor::run_local_task(*executor, progress, task);
                if (outcome.kind != core::executor::LocalRunOutcome::Kind::Completed)
                    throw std::runtime_error(fmt::format("task {} failed: {}", task.id, outcome.error));
            }
        });
        const double baseline = seconds_of([&] {
            for (int index = 0; index < kTasks; ++index) {
                auto upload = plain->upload_image(image, fmt::format("bare-{}-{}.png", round, index));
                if (!upload) throw std::runtime_error(upload.message());
                JsonValue filled = road.prompt;
                filled["1"]["inputs"]["image"] = upload->name;
                filled["3"]["inputs"]["filename_prefix"] = fmt::format("bare/{}-{}", round, index);
                auto accepted = plain->submit_prompt(filled);
                if (!accepted) throw std::runtime_error(accepted.message());
                auto images = plain->wait_for_history(accepted->prompt_id, 60000, kBaselinePollMs);
                if (!images || images->empty()) throw std::runtime_error("the plain client's prompt failed");
                const auto& output = images->front().image;
                fs::copy_file(road.server.output_folder() / output.subfolder / output.filename,
                              road.folder / "bare-out" / output.filename, fs::copy_options::overwrite_existing);
            }
        });
        fs::remove_all(road.folder / "out");
        state.SetIterationTime(subject);
        subject_total += subject;
        baseline_total += baseline;
        ++round;
    }
    report(state, subject_total, baseline_total, "plain_50ms_poll_ms");
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
// 1: the server announces on its WebSocket; 0: it has none, and only the poll is left.
BENCHMARK(BM_LocalTasksInARow)->Arg(1)->Arg(0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One task with the default configuration, the time a merchant waits beyond
// the server's own: from the call until the output is in its folder, less
// the time the server took from accepting the prompt to holding its history.
// Beside it the plain client of the same exchanges (upload, submit, the
// history every 50 ms, the output copied out), less its own prompt's time.
// The time column is our time beyond the server's.
void BM_LocalTaskBeyondTheServersRun(benchmark::State& state) try {
    constexpr std::uint64_t kBaselinePollMs = 50;
    InvertRoad road;
    fs::create_directories(road.folder / "bare-out");
    auto executor = core::executor::LocalTaskExecutor::create(road.config, road.catalog);
    if (!executor) throw std::runtime_error(executor.message());
    auto plain = infra::comfyui::ComfyUiClient::create(road.server.base_url());
    if (!plain) throw std::runtime_error(plain.message());
    auto server_time = [&](const std::string& prompt_id) {
        const auto time = road.server.time_to_finish(prompt_id);
        if (!time) throw std::runtime_error(fmt::format("the server did not finish {}", prompt_id));
        return std::chrono::duration<double>(*time).count();
    };

    double subject_total = 0;
    double baseline_total = 0;
    double server_total = 0;
    int round = 0;
    for (auto _ : state) {
        // New pixels every round, so no run is answered from the server's cache.
        const fs::path image = road.folder / "shop" / fmt::format("shoe-{}.png", round);
        vantro::testing::write_png(image, 512, 512, {static_cast<double>(round % 250), 100, 50});
        core::task::Task task;
        task.id = fmt::format("task-{}", round);
        task.product_type = "image.main_set";
        task.input = JsonValue{{"image", image.string()}, {"output_dir", (road.folder / "out").string()}};
        NoProgress progress;
        core::executor::LocalRunOutcome outcome;
        const double subject = seconds_of([&] { outcome = core::executor::run_local_task(*executor, progress, task); });
        if (outcome.kind != core::executor::LocalRunOutcome::Kind::Completed)
            throw std::runtime_error(fmt::format("task {} failed: {}", task.id, outcome.error));
        const double subject_server = server_time(road.server.accepted_prompts().back());

        std::string plain_prompt;
        const double baseline = seconds_of([&] {
            auto upload = plain->upload_image(image, fmt::format("bare-{}.png", round));
            if (!upload) throw std::runtime_error(upload.message());
            JsonValue filled = road.prompt;
            filled["1"]["inputs"]["image"] = upload->name;
            filled["3"]["inputs"]["filename_prefix"] = fmt::format("bare/{}", round);
            auto accepted = plain->submit_prompt(filled);
            if (!accepted) throw std::runtime_error(accepted.message());
            plain_prompt = accepted->prompt_id;
            auto images = plain->wait_for_history(accepted->prompt_id, 60000, kBaselinePollMs);
            if (!images || images->empty()) throw std::runtime_error("the plain client's prompt failed");
            const auto& output = images->front().image;
            fs::copy_file(road.server.output_folder() / output.subfolder / output.filename,
                          road.folder / "bare-out" / output.filename, fs::copy_options::overwrite_existing);
        });
        const double baseline_server = server_time(plain_prompt);
        fs::remove_all(road.folder / "out");
        state.SetIterationTime(subject - subject_server);
        subject_total += subject - subject_server;
        baseline_total += baseline - baseline_server;
        server_total += subject_server;
        ++round;
    }
    state.counters["server_run_ms"] = benchmark::Counter(server_total * 1e3, benchmark::Counter::kAvgIterations);
    report(state, subject_total, baseline_total, "plain_50ms_poll_beyond_ms");
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_LocalTaskBeyondTheServersRun)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace local_execution_bench
