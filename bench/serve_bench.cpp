// The serve mode as the page meets it: how soon a freshly spawned `vantro
// --serve` answers its first page request and its first command, beside the
// cost of spawning any process; and how fast a large file comes through the
// asset protocol in 1 MiB ranges, beside `cat` of the same file.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "platform/child_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

fs::path bench_folder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "vantro-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        fs::create_directories(fs::path(pattern) / "appdata");
        return fs::path(pattern);
    }();
    return folder;
}

struct Serving {
    vantro::platform::Child child;
    int port = 0;
    std::string token;
};

vantro::platform::Child started(const vantro::platform::ChildSpec& spec) {
    auto child = vantro::platform::Child::spawn(spec);
    if (!child) {
        std::fprintf(stderr, "cannot start %s: %s\n", spec.program.c_str(), child.message().c_str());
        std::abort();
    }
    return std::move(child).value();
}

// Spawns `vantro --serve` with standard output on a pipe and reads its one
// address line as soon as it is written.
Serving spawn_serve() {
    vantro::platform::ChildSpec spec;
    spec.program = VANTRO_EXECUTABLE_PATH;
    spec.arguments = {"--serve"};
    spec.environment = {{"APPDATA", (bench_folder() / "appdata").string()},
                        {"CLOUD_API_BASE_URL", "http://127.0.0.1:9/api"}};
    spec.standard_output = vantro::platform::ChildOutput::capture();
    vantro::platform::Child child = started(spec);
    std::string line;
    char c;
    while (::read(child.stdout_pipe(), &c, 1) == 1 && c != '\n') line.push_back(c);
    static const std::regex pattern(R"(^serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})$)");
    std::smatch match;
    if (!std::regex_match(line, match, pattern)) {
        std::fprintf(stderr, "unexpected serve line: %s\n", line.c_str());
        std::abort();
    }
    return Serving{std::move(child), std::stoi(match[1]), match[2]};
}

void stop(Serving& serving) {
    serving.child.signal(SIGTERM);
    (void)serving.child.wait();
}

double spawn_true_ms() {
    const auto start = Clock::now();
    vantro::platform::ChildSpec spec;
    spec.program = "/bin/true";
    (void)started(spec).wait();
    return milliseconds_since(start);
}

void BM_ColdStartToFirstAnswers(benchmark::State& state) {
    double page_ms = 0;
    double command_ms = 0;
    double baseline_ms = 0;
    for (auto _ : state) {
        baseline_ms = spawn_true_ms();
        const auto start = Clock::now();
        Serving serving = spawn_serve();
        httplib::Client client("127.0.0.1", serving.port);
        auto page = client.Get(("/?token=" + serving.token).c_str());
        page_ms = milliseconds_since(start);
        auto command = client.Post("/ipc/get_app_locale", {{"X-Vantro-Token", serving.token}}, "{}", "application/json");
        command_ms = milliseconds_since(start);
        if (!page || page->status != 200 || !command || command->status != 200) state.SkipWithError("no answer");
        state.SetIterationTime(command_ms / 1000.0);
        stop(serving);
    }
    state.counters["page_ms"] = page_ms;
    state.counters["command_ms"] = command_ms;
    state.counters["spawn_true_ms"] = baseline_ms;
    state.counters["command_vs_spawn"] = command_ms / baseline_ms;
}
BENCHMARK(BM_ColdStartToFirstAnswers)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

constexpr std::uint64_t kAssetFileBytes = 100ull * 1024 * 1024;
constexpr std::uint64_t kRangeBytes = 1024 * 1024;

fs::path big_file() {
    const fs::path path = bench_folder() / "big video.bin";
    if (!fs::exists(path) || fs::file_size(path) != kAssetFileBytes) {
        std::ofstream out(path, std::ios::binary);
        std::string block(1024 * 1024, '\0');
        for (std::size_t index = 0; index < block.size(); ++index) block[index] = static_cast<char>(index * 31 % 251);
        for (std::uint64_t written = 0; written < kAssetFileBytes; written += block.size()) out << block;
    }
    return path;
}

std::string encode_component(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

double cat_seconds(const fs::path& path) {
    vantro::platform::ChildSpec spec;
    spec.program = "/bin/cat";
    spec.arguments = {path.string()};
    const auto start = Clock::now();
    (void)started(spec).wait();
    return milliseconds_since(start) / 1000.0;
}

void BM_AssetRangesBesideCat(benchmark::State& state) {
    const fs::path path = big_file();
    Serving serving = spawn_serve();
    httplib::Client client("127.0.0.1", serving.port);
    client.set_keep_alive(true);
    const httplib::Headers cookie{{"Cookie", "vantro_token=" + serving.token}};
    const std::string address = "/asset/" + encode_component(path.string());
    double asset_s = 0;
    double cat_s = 0;
    for (auto _ : state) {
        cat_s = cat_seconds(path);
        const auto start = Clock::now();
        std::uint64_t offset = 0;
        while (offset < kAssetFileBytes) {
            httplib::Headers headers = cookie;
            headers.emplace("Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + kRangeBytes - 1));
            std::uint64_t received = 0;
            auto part = client.Get(address.c_str(), headers, [&](const char*, std::size_t length) {
                received += length;
                return true;
            });
            if (!part || part->status != 206 || received == 0) {
                state.SkipWithError("range not answered");
                break;
            }
            offset += received;  // the answer may be cut short of the range
        }
        asset_s = milliseconds_since(start) / 1000.0;
        state.SetIterationTime(asset_s);
    }
    stop(serving);
    const double mib = static_cast<double>(kAssetFileBytes) / (1024.0 * 1024.0);
    state.counters["asset_MiBps"] = mib / asset_s;
    state.counters["cat_MiBps"] = mib / cat_s;
    state.counters["asset_time_vs_cat"] = asset_s / cat_s;
}
BENCHMARK(BM_AssetRangesBesideCat)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
