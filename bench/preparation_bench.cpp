// A product's preparation through the running application, beside the plain
// tools doing the same installation in the same run. The product holds three
// models of the given size (loopback, with digests), five wheels and two git
// nodes. The time column is the installation, from the call to the run's
// "waitingRestart"; the counters give the baseline and the ratio, the whole
// run (restart and node check included), and the application's peak
// resident memory, which must not grow with the model size.
//
// Baseline, on fresh targets: `curl -o` and `sha256sum` for each model; one
// `pip install` per wheel with the same interpreter, index and constraints
// (and, for comparison, one `pip install` of all five); `git clone` of each
// node.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_failure.h"
#include "infra/runtime/python_deps.h"
#include "platform/clock.h"
#include "support/preparation_app.h"

namespace preparation_bench {

namespace fs = std::filesystem;
using namespace vantro;
using namespace vantro::testing::preparation_fixture;
using Clock = std::chrono::steady_clock;

constexpr int kWheels = 5;
constexpr int kNodes = 2;
constexpr int kModels = 3;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void run_or_throw(const fs::path& program, std::vector<std::string> arguments,
                  std::vector<std::pair<std::string, std::string>> environment = {}) {
    platform::ChildSpec spec = platform::capturing_output(program, std::move(arguments));
    spec.environment = std::move(environment);
    auto finished = platform::run_child(spec);
    if (!finished) throw std::runtime_error(program.string() + ": " + finished.message());
    if (!finished->status.success()) throw std::runtime_error(program.string() + " failed: " + finished->standard_error);
}

// What the product installs, served by the application's own servers.
struct Product {
    std::vector<std::string> model_urls;
    std::vector<std::string> wheel_requirements;
    std::vector<testing::GitRepo> repos;
};

Product arrange(PreparationApp& app, std::uintmax_t model_bytes) {
    Product product;
    json models = json::array();
    for (int index = 0; index < kModels; ++index) {
        const std::string name = "model-" + std::to_string(index) + ".bin";
        const fs::path file = app.folder() / "served" / name;
        fs::create_directories(file.parent_path());
        // Sparse on disk: the server reads zeros, the installation writes every byte.
        std::ofstream(file, std::ios::binary).put(static_cast<char>(index));
        fs::resize_file(file, model_bytes);
        app.files().serve_file("/" + name, file);
        const std::string digest = testing::run_tool("/usr/bin/sha256sum", {file.string()}).standard_output.substr(0, 64);
        product.model_urls.push_back(app.files().url("/" + name));
        models.push_back({{"id", "model-" + std::to_string(index)},
                          {"path", "checkpoints/bench/" + name},
                          {"sources", {{{"type", "direct"}, {"value", product.model_urls.back()}, {"sha256", digest}}}}});
    }
    json python = json::array();
    for (int index = 0; index < kWheels; ++index) {
        const std::string name = "bench-wheel-" + std::to_string(index);
        const std::string module = "bench_wheel_" + std::to_string(index);
        app.index().add_package(app.folder() / "wheels", {name, "1.0", module, "VALUE = 1\n"});
        product.wheel_requirements.push_back(name + "==1.0");
        python.push_back(pip_package(name, "1.0", module));
    }
    json nodes = json::array();
    for (int index = 0; index < kNodes; ++index) {
        const std::string class_name = "BenchNode" + std::to_string(index);
        testing::GitRepo repo = app.repo("bench-node-" + std::to_string(index));
        repo.commit({{"__init__.py", node_init(class_name)}});
        nodes.push_back({{"id", "bench-node-" + std::to_string(index)},
                         {"nodeClasses", {class_name}},
                         {"sources", {app.git_source(repo, "branch", "main")}}});
        product.repos.push_back(std::move(repo));
    }
    app.set_catalog({local_product("local.bench", "pkg-bench@1.0.0")},
                    {package_of("pkg-bench", "local.bench", dependencies(models, nodes, python),
                                {{"id", "wf-bench"}, {"sourceEntry", "pkg-bench"}, {"sources", json::array()}})});
    testing::write_text_file(app.workflow_file("pkg-bench"), "{}");
    return product;
}

struct Baseline {
    double total_ms = 0;
    double pip_all_at_once_ms = 0;
};

// The same installation by hand, into a fresh runtime tree and folders.
Baseline baseline(PreparationApp& app, const Product& product) {
    const fs::path root = app.folder() / "baseline";
    testing::make_runtime_tree(root / "runtime");
    const fs::path python = root / "runtime/envs/comfyui-default/bin/python3";
    const fs::path constraints = root / "constraints.txt";
    std::ofstream(constraints, std::ios::binary) << infra::runtime::python_deps::constraints_text();
    const std::vector<std::pair<std::string, std::string>> pip_environment = {{"PYTHONNOUSERSITE", "1"},
                                                                              {"PIP_DISABLE_PIP_VERSION_CHECK", "1"}};
    Baseline measured;
    const auto start = Clock::now();
    for (std::size_t index = 0; index < product.model_urls.size(); ++index) {
        const fs::path target = root / ("model-" + std::to_string(index) + ".bin");
        run_or_throw("/usr/bin/curl", {"-s", "-f", "-o", target.string(), product.model_urls[index]});
        run_or_throw("/usr/bin/sha256sum", {target.string()});
        fs::remove(target);  // the disk holds one copy at a time
    }
    for (const auto& requirement : product.wheel_requirements)
        run_or_throw(python, {"-m", "pip", "install", "--index-url", app.index().index_url(), "-c", constraints.string(),
                              requirement},
                     pip_environment);
    for (std::size_t index = 0; index < product.repos.size(); ++index)
        run_or_throw("/usr/bin/git", {"clone", "--quiet", "--branch", "main", "--", product.repos[index].bare().string(),
                                      (root / ("node-" + std::to_string(index))).string()});
    measured.total_ms = milliseconds_since(start);

    testing::make_runtime_tree(root / "runtime-all");
    std::vector<std::string> all = {"-m", "pip", "install", "--index-url", app.index().index_url(), "-c", constraints.string()};
    all.insert(all.end(), product.wheel_requirements.begin(), product.wheel_requirements.end());
    const auto all_start = Clock::now();
    run_or_throw(root / "runtime-all/envs/comfyui-default/bin/python3", all, pip_environment);
    measured.pip_all_at_once_ms = milliseconds_since(all_start);
    fs::remove_all(root);
    return measured;
}

void PrepareProduct(benchmark::State& state) try {
    const std::uintmax_t model_bytes = static_cast<std::uintmax_t>(state.range(0)) << 20;
    for (auto _ : state) {
        PreparationApp app;
        const Product product = arrange(app, model_bytes);
        const Baseline by_hand = baseline(app, product);

        app.start();
        app.wait_for_runtime_ready();
        const std::uint64_t started_ms = platform::unix_millis();
        const auto started = Clock::now();
        app.prepare("local.bench");
        const json waiting = app.progress_when("local.bench", [](const json& record) {
            return record["message"] == "waitingRestart" || !record["running"].get<bool>();
        });
        if (waiting["message"] != "waitingRestart") {
            state.SkipWithError(("the run ended early: " + waiting.dump()).c_str());
            return;
        }
        // The record's own stamp of the moment the installation ended.
        const double install_ms = static_cast<double>(waiting["updatedAt"].get<std::uint64_t>() - started_ms);
        const json done = app.closed("local.bench");
        const double whole_ms = milliseconds_since(started);
        if (done["phase"] != "completed") {
            state.SkipWithError(("the run did not complete: " + done.dump()).c_str());
            return;
        }
        const long peak_kib = app.serve_peak_kib();
        app.stop();

        state.SetIterationTime(install_ms / 1000.0);
        state.counters["install_ms"] = install_ms;
        state.counters["install_baseline_ms"] = by_hand.total_ms;
        state.counters["install_ratio"] = install_ms / by_hand.total_ms;
        state.counters["pip_all_at_once_ms"] = by_hand.pip_all_at_once_ms;
        state.counters["whole_run_ms"] = whole_ms;
        state.counters["app_peak_rss_mib"] = static_cast<double>(peak_kib) / 1024.0;
    }
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}

// 20 MiB models beside 200 MiB ones: the peak memory must be the same.
BENCHMARK(PrepareProduct)->Arg(20)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace preparation_bench
