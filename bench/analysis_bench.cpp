// What an analysis command costs beside the one HTTP exchange it makes.
//
// Per call: `generate_product_set_prompts` with a 1 MiB product picture, 3
// extra and 4 reference pictures of 256 KiB, through the serve mode of the
// real executable against the cloud double answering at once; beside it, a
// bare libcurl POST of the same parts and bytes to the same double, a fresh
// easy handle per call with connections kept in a shared cache, as the
// application's client keeps them in its one multi handle. The two alternate
// in rounds so that a busy machine slows both alike.
//
// Memory: `generate_video_product_replace_storyboard_script` with a 512 MiB
// video, the serve process's peak resident memory before and after, beside
// the peak of `curl -F referenceVideo=@…` sending the same file.
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench_failure.h"
#include "infra/cloud_api/analysis_request.h"
#include "infra/runtime/port_cleanup.h"
#include "platform/child_process.h"
#include "support/child_process.h"
#include "support/cloud_double.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro {
namespace analysis_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::CloudDouble;
using testing::RecordedPart;
using testing::ServeProcess;
using testing::TempFolder;

constexpr std::string_view kToken = "tok-bench-analysis-31c7";
constexpr std::string_view kNotBuilt = "is not available in this build";
// Text parts are kept whole by the double; the pictures and the video only
// as length and digest, so a thousand calls do not fill its memory.
constexpr std::size_t kKeptPartBytes = 4096;

struct Figures {
    double median_us = 0;
    double p99_us = 0;
};

Figures figures_of(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

double microseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// A file of `bytes` bytes that no compression shortens.
void write_noise(const fs::path& path, std::size_t bytes, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::string content(bytes, '\0');
    for (std::size_t at = 0; at + 8 <= bytes; at += 8) {
        const std::uint64_t word = generator();
        std::memcpy(content.data() + at, &word, 8);
    }
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The serve process's pid, found as the listener on its port.
pid_t serve_pid(const ServeProcess& serve) {
    std::vector<std::uint64_t> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto found = infra::runtime::port_cleanup::listening_inodes(testing::ChildProcess::read(table),
                                                                    static_cast<std::uint16_t>(serve.port()));
        inodes.insert(inodes.end(), found.begin(), found.end());
    }
    auto owners = infra::runtime::port_cleanup::socket_owners(inodes);
    return owners.empty() ? -1 : owners.front();
}

long status_kib(pid_t pid, std::string_view field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    }
    return -1;
}

// The command's answer, or the reason the benchmark cannot run.
std::optional<std::string> refusal(const std::string& command, int status, const std::string& answer) {
    if (status == 200) return std::nullopt;
    if (answer.find(kNotBuilt) != std::string::npos) return command + " is not available in this build yet";
    return command + " failed: " + answer;
}

// ---- Overhead per call -----------------------------------------------------

struct ProductSetFiles {
    explicit ProductSetFiles(const TempFolder& folder) : root(folder / "media") {
        fs::create_directories(root);
        write_noise(root / "product.png", 1 << 20, 1);
        for (int index = 1; index <= 3; ++index) {
            extras.push_back((root / ("extra-" + std::to_string(index) + ".jpg")).string());
            write_noise(extras.back(), 256 << 10, 10 + index);
        }
        for (int index = 1; index <= 4; ++index) {
            references.push_back((root / ("reference-" + std::to_string(index) + ".webp")).string());
            write_noise(references.back(), 256 << 10, 20 + index);
        }
    }
    fs::path root;
    std::vector<std::string> extras;
    std::vector<std::string> references;
};

// A bare multipart POST of parts recorded from the command's own request:
// texts as their bytes, files read from disk while sent.
class BarePost {
public:
    BarePost(std::string url, std::vector<RecordedPart> parts, fs::path media)
        : url_(std::move(url)), parts_(std::move(parts)), media_(std::move(media)), share_(curl_share_init()) {
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        headers_ = curl_slist_append(nullptr, "Expect:");
    }
    ~BarePost() {
        curl_slist_free_all(headers_);
        curl_share_cleanup(share_);
    }
    BarePost(const BarePost&) = delete;
    BarePost& operator=(const BarePost&) = delete;

    // The status of one exchange, the body kept in `body`.
    long post(std::string& body) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(easy, CURLOPT_SHARE, share_);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
        curl_easy_setopt(easy, CURLOPT_XOAUTH2_BEARER, std::string(kToken).c_str());
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_);
        curl_mime* mime = curl_mime_init(easy);
        for (const RecordedPart& recorded : parts_) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, recorded.name.c_str());
            if (recorded.file_name.empty()) {
                curl_mime_data(part, recorded.bytes.data(), recorded.bytes.size());
                continue;
            }
            curl_mime_filedata(part, (media_ / recorded.file_name).c_str());
            curl_mime_filename(part, recorded.file_name.c_str());
            if (!recorded.content_type.empty()) curl_mime_type(part, recorded.content_type.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
        body.clear();
        curl_easy_setopt(
            easy, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t, std::size_t length, void* out) {
                static_cast<std::string*>(out)->append(data, length);
                return length;
            });
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        long status = 0;
        if (curl_easy_perform(easy) == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(easy);
        curl_mime_free(mime);
        return status;
    }

private:
    std::string url_;
    std::vector<RecordedPart> parts_;
    fs::path media_;
    CURLSH* share_;
    curl_slist* headers_ = nullptr;
};

void BM_ProductSetPromptsOverheadBesideBarePost(benchmark::State& state) try {
    constexpr std::string_view kCommand = "generate_product_set_prompts";
    const std::string path(infra::cloud_api::analysis_endpoint(kCommand).path);
    TempFolder folder;
    const ProductSetFiles files(folder);
    CloudDouble cloud;
    cloud.keep_part_bytes_up_to(kKeptPartBytes);
    ServeProcess serve(folder, {{"CLOUD_API_BASE_URL", cloud.base_url()}});
    serve.call_json("set_workspace_directory", {{"path", (folder / "workspace").string()}});

    const nlohmann::json payload = {{"payload",
                                     {{"accessToken", kToken},
                                      {"platform", "taobao"},
                                      {"productName", "kettle"},
                                      {"sellingPoints", "boils fast"},
                                      {"productImagePath", (files.root / "product.png").string()},
                                      {"extraProductImagePaths", files.extras},
                                      {"referenceImagePaths", files.references},
                                      {"mainImageTypes", {"white", "scene"}},
                                      {"detailImageTypes", {"size"}}}}};
    const std::string body = payload.dump();
    const httplib::Headers headers{{"X-Vantro-Token", serve.token()}};
    httplib::Client client = serve.client();
    client.set_keep_alive(true);
    auto command_call = [&]() -> std::pair<int, std::string> {
        auto response = client.Post(("/ipc/" + std::string(kCommand)).c_str(), headers, body, "application/json");
        if (!response) return {0, "no answer"};
        return {response->status, response->body};
    };
    auto [first_status, first_answer] = command_call();
    if (auto refused = refusal(std::string(kCommand), first_status, first_answer))
        return state.SkipWithError(refused->c_str());

    const auto sent = cloud.requests_to("POST", path);
    BarePost bare(cloud.base_url() + path, sent.back().parts, files.root);
    std::string bare_body;
    if (bare.post(bare_body) != 200) return state.SkipWithError(("the bare POST failed: " + bare_body).c_str());

    constexpr int kRounds = 20;
    constexpr int kCallsPerRound = 50;
    std::vector<double> command_samples;
    std::vector<double> bare_samples;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int call = 0; call < kCallsPerRound; ++call) {
                const auto start = Clock::now();
                auto [status, answer] = command_call();
                command_samples.push_back(microseconds_since(start));
                if (status != 200) return state.SkipWithError(("the command failed: " + answer).c_str());
            }
            for (int call = 0; call < kCallsPerRound; ++call) {
                const auto start = Clock::now();
                const long status = bare.post(bare_body);
                bare_samples.push_back(microseconds_since(start));
                if (status != 200) return state.SkipWithError(("the bare POST failed: " + bare_body).c_str());
            }
        }
    }
    const Figures command = figures_of(command_samples);
    const Figures baseline = figures_of(bare_samples);
    state.counters["command_median_us"] = command.median_us;
    state.counters["command_p99_us"] = command.p99_us;
    state.counters["bare_post_median_us"] = baseline.median_us;
    state.counters["bare_post_p99_us"] = baseline.p99_us;
    state.counters["overhead_us"] = command.median_us - baseline.median_us;
    state.counters["median_ratio"] = command.median_us / baseline.median_us;
    state.counters["upload_bytes"] = static_cast<double>((1 << 20) + 7 * (256 << 10));
} catch (const std::exception& failure) {
    bench::skip(state, failure);
}

// ---- A large upload --------------------------------------------------------

constexpr std::uint64_t kVideoBytes = std::uint64_t{512} << 20;

// The largest resident size of a waited-for child so far, in KiB.
long children_peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

void BM_LargeVideoUploadPeakMemoryBesideCurl(benchmark::State& state) try {
    constexpr std::string_view kCommand = "generate_video_product_replace_storyboard_script";
    const std::string path(infra::cloud_api::analysis_endpoint(kCommand).path);
    TempFolder folder;
    // Sparse: the bytes are sent and digested all the same, without the disk
    // holding half a gigabyte.
    const fs::path video = folder / "reference.mp4";
    std::ofstream(video, std::ios::binary).close();
    fs::resize_file(video, kVideoBytes);
    const fs::path small_video = folder / "small.mp4";
    write_noise(small_video, 64 << 10, 3);
    CloudDouble cloud;
    cloud.keep_part_bytes_up_to(kKeptPartBytes);

    // First, while no other child of this process has been waited for: the
    // peak of the children is then curl's own.
    const long children_before = children_peak_kib();
    auto curl = platform::run_child(platform::capturing_output(
        "/usr/bin/curl",
        {"-sS", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Expect:", "-H",
         "Authorization: Bearer " + std::string(kToken), "-F", "durationSeconds=15", "-F", "replaceSubjectName=cup",
         "-F", "referenceVideo=@" + video.string() + ";type=video/mp4", cloud.base_url() + path}));
    if (!curl || curl->standard_output != "200")
        return state.SkipWithError(
            ("curl did not upload the video: " + (curl ? curl->standard_error : curl.message())).c_str());
    const long curl_peak_kib = children_peak_kib();

    ServeProcess serve(folder, {{"CLOUD_API_BASE_URL", cloud.base_url()}});
    serve.call_json("set_workspace_directory", {{"path", (folder / "workspace").string()}});
    const pid_t pid = serve_pid(serve);
    if (pid <= 0) return state.SkipWithError("the serve process was not found by its port");
    auto upload = [&](const fs::path& file) {
        return serve.call(std::string(kCommand), nlohmann::json{{"payload",
                                                                 {{"accessToken", kToken},
                                                                  {"referenceVideoPath", file.string()},
                                                                  {"durationSeconds", 7.5},
                                                                  {"replaceSubjectName", "cup"}}}}
                                                     .dump());
    };
    // One small call first, so the peak before holds what any call touches.
    auto [warm_status, warm_answer] = upload(small_video);
    if (auto refused = refusal(std::string(kCommand), warm_status, warm_answer))
        return state.SkipWithError(refused->c_str());

    long before_kib = 0;
    long after_kib = 0;
    double seconds = 0;
    for (auto _ : state) {
        before_kib = status_kib(pid, "VmHWM:");
        const auto start = Clock::now();
        auto [status, answer] = upload(video);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        after_kib = status_kib(pid, "VmHWM:");
        if (status != 200) return state.SkipWithError(("the upload failed: " + answer).c_str());
    }
    const auto received = cloud.requests_to("POST", path).back();
    std::uint64_t video_part_bytes = 0;
    for (const auto& part : received.parts) {
        if (part.name == "referenceVideo") video_part_bytes = part.length;
    }
    if (video_part_bytes != kVideoBytes) return state.SkipWithError("the double did not receive the whole video");

    state.counters["file_mib"] = static_cast<double>(kVideoBytes) / (1 << 20);
    state.counters["serve_hwm_before_mib"] = static_cast<double>(before_kib) / 1024;
    state.counters["serve_hwm_after_mib"] = static_cast<double>(after_kib) / 1024;
    state.counters["serve_growth_mib"] = static_cast<double>(after_kib - before_kib) / 1024;
    state.counters["curl_peak_mib"] = static_cast<double>(curl_peak_kib) / 1024;
    // Nonzero when an earlier child's peak hides curl's (a filter that runs
    // other benchmarks first).
    state.counters["children_peak_before_mib"] = static_cast<double>(children_before) / 1024;
    state.counters["upload_s"] = seconds;
} catch (const std::exception& failure) {
    bench::skip(state, failure);
}

// Registered first: the curl figure is only curl's while no other child of
// this process has ended.
BENCHMARK(BM_LargeVideoUploadPeakMemoryBesideCurl)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProductSetPromptsOverheadBesideBarePost)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace analysis_bench
}  // namespace vantro
