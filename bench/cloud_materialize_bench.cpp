// Saving the results of 64 finished cloud tasks, each one 2048 × 2048 PNG,
// on 8 threads, beside what the work needs at the least: 8 threads of plain
// GETs of the same files into files, each then re-encoded by libvips. Both
// sides print their wall time, the ratio and the resident memory they added
// at the peak; the downloads stream to disk, so that peak does not follow
// the files' size. Run: build/<dir>/vantro_bench --benchmark_filter=CloudMaterialize
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <glib.h>
#include <vips/vips8>

#include "bench_failure.h"
#include "core/cloud_artifacts/save_artifacts.h"
#include "core/image/image.h"
#include "infra/db/database.h"
#include "infra/http/http_client.h"
#include "peak_memory.h"
#include "platform/staged_file.h"
#include "support/cloud_double.h"
#include "support/image_fixtures.h"
#include "support/temp_folder.h"

namespace vantro {
namespace cloud_materialize_bench {

namespace fs = std::filesystem;
using bench::Measure;
using bench::measure_here;
using infra::json::JsonValue;

// Also the number of routes the double serves and of files each side writes per iteration.
constexpr int kTasks = 64;
constexpr int kThreads = 8;
// Decoded, one picture of three 8-bit bands takes 2048 × 2048 × 3 bytes, which is 12 MiB.
constexpr int kSide = 2048;

class OneProductCatalog final : public core::task::CloudCatalog {
public:
    // The type must equal the product_type that materialise gives its tasks; other types find
    // nothing. The class holds no state, so the threads can share one instance.
    std::optional<core::task::CloudProduct> find_cloud_product(std::string_view product_type) const override {
        if (product_type != "cloud.product_set") return std::nullopt;
        return core::task::CloudProduct{"cloud.product_set", false, "{baseName}-hd"};
    }
};

// A photo-like PNG: noise over a gradient, so it compresses as real pictures do.
std::shared_ptr<const std::string> result_png() {
    testing::require_vips();
    // Band 0 of this image holds each pixel's x and band 1 its y. Divided by 8 they run from 0 to
    // just under 256, a full 8-bit ramp across the picture; the cast clips what the noise pushes
    // beyond 255 instead of letting it wrap round.
    vips::VImage xy = vips::VImage::xyz(kSide, kSide);
    vips::VImage noise = vips::VImage::gaussnoise(kSide, kSide, vips::VImage::option()->set("sigma", 12.0));
    vips::VImage picture = vips::VImage::bandjoin({(xy[0] / 8 + noise), (xy[1] / 8 + noise), (noise * 2 + 64)})
                               .cast(VIPS_FORMAT_UCHAR)
                               .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    void* buffer = nullptr;
    std::size_t size = 0;
    // libvips evaluates lazily, so the pixels are computed here. The buffer it hands back belongs
    // to the caller and comes from GLib's allocator, hence the copy into a string and then g_free.
    picture.write_to_buffer(".png", &buffer, &size);
    auto bytes = std::make_shared<const std::string>(static_cast<const char*>(buffer), size);
    g_free(buffer);
    return bytes;
}

// Runs `work(index)` for every index below kTasks on kThreads threads; the
// first failure of any is thrown here once all have ended.
void in_parallel(const std::function<void(int)>& work) {
    // The threads draw indexes from one counter, so a slow file does not hold up a fixed share of
    // the work and no index is given out twice. Each thread stops at its first number of kTasks or
    // more.
    std::atomic<int> next{0};
    bench::FirstFailure failure;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&] {
            // The whole loop is wrapped, so a failure ends the drawing of that one thread while
            // the others go on with the remaining indexes.
            failure.run([&] {
                for (int index = next++; index < kTasks; index = next++) work(index);
            });
        });
    }
    // The joins come before the rethrow because the threads use the counter, the failure and
    // `work` by reference, and rethrow reads the failure without taking its lock.
    for (auto& thread : threads) thread.join();
    failure.rethrow();
}

// The path has to match the routes registered in the benchmark below.
std::string address(const testing::CloudDouble& cloud, int index) {
    return cloud.base_url() + "/files/result-" + std::to_string(index) + ".png";
}

// What the work needs at the least: the bytes into a file, then decoded and
// encoded once.
void baseline(const testing::CloudDouble& cloud, const fs::path& folder) {
    in_parallel([&](int index) {
        const infra::http::Client client;
        const fs::path downloaded = folder / ("download-" + std::to_string(index) + ".png");
        auto staged = platform::StagedFile::create_beside(downloaded);
        if (!staged) throw std::runtime_error(staged.message());
        auto sink = infra::http::into_file(*staged);
        auto outcome = client.send(infra::http::Request::get(address(cloud, index)), sink);
        // The order of the conditions matters: replace runs only after a successful status, so an
        // error answer never gets the final name, and the file must have that name before
        // open_image reads it.
        if (!outcome || !outcome->is_success() || !staged->replace(downloaded)) throw std::runtime_error("GET failed");
        auto image = core::image::open_image(downloaded);
        if (!image) throw std::runtime_error(image.message());
        const fs::path encoded = folder / ("encoded-" + std::to_string(index) + ".png");
        if (auto saved = core::image::save_image(*image, encoded, core::image::JpegAlpha::FlattenOntoWhite); !saved)
            throw std::runtime_error(saved.message());
    });
}

void materialise(const core::task::TaskRepository& tasks, const testing::CloudDouble& cloud, const fs::path& folder,
                 int run) {
    const OneProductCatalog catalog;
    in_parallel([&](int index) {
        core::task::Task task;
        // The run number keeps ids distinct between iterations, which share one database: index 5
        // of the second run is bench-2-5.
        task.id = "bench-" + std::to_string(run) + "-" + std::to_string(index);
        task.product_type = "cloud.product_set";
        task.executor_type = core::task::ExecutorType::Cloud;
        task.status = core::task::TaskStatus::Running;
        // Each task gets its own folder because all of them name the same input picture. That
        // picture is just a path here; the benchmark creates no such file.
        task.input = {{"output_dir", (folder / std::to_string(index)).string()}, {"image", "/shop/bag.png"}};
        infra::cloud_api::CloudTaskResponse response;
        response.id = "cloud-" + task.id;
        response.provider = "fal";
        response.provider_task_id = task.id;
        response.status = "success";
        // The inner pairs form one object and the braces around it a list, so the answer carries a
        // single artifact per task.
        response.output = JsonValue{{"artifacts", {{{"url", address(cloud, index)}, {"contentType", "image/png"}}}}};
        JsonValue output = JsonValue::object();
        if (auto saved = core::cloud_artifacts::save_task_artifacts(tasks, catalog, task, response, output); !saved)
            throw std::runtime_error(saved.message());
    });
}

void BM_CloudMaterializeSixtyFourPngs(benchmark::State& state) try {
    // Declared first and therefore destroyed last, after the database and the double that are made
    // below it.
    testing::TempFolder scratch;
    auto database = infra::db::Database::open(infra::db::database_path(scratch / "data"));
    if (!database) throw std::runtime_error(database.message());
    const core::task::TaskRepository tasks(*database);

    // Made once and outside the loop, so neither side is charged for drawing and compressing it.
    const auto png = result_png();
    testing::CloudDouble cloud;
    for (int index = 0; index < kTasks; ++index) {
        // The handler captures the shared pointer by value, so the 64 routes hold one picture
        // between them. Each answer copies it into its body, a cost both sides bear alike.
        cloud.route("GET", "/files/result-" + std::to_string(index) + ".png", [png](const testing::RecordedRequest&) {
            testing::CloudAnswer answer;
            answer.body = *png;
            answer.content_type = "image/png";
            return answer;
        });
    }

    int run = 0;
    for (auto _ : state) {
        ++run;
        const fs::path ours_folder = scratch / ("ours-" + std::to_string(run));
        const fs::path plain_folder = scratch / ("plain-" + std::to_string(run));
        // Just the plain side's folder is made here; the output folders of the other side are left
        // to the save being measured.
        fs::create_directories(plain_folder);
        // The sides run one after the other, so they do not compete for the processor, and each
        // has its own time and peak.
        const Measure plain = measure_here([&] { baseline(cloud, plain_folder); });
        const Measure ours = measure_here([&] { materialise(tasks, cloud, ours_folder, run); });
        // The iteration counts as long as our side took; the baseline and the clean-up stay out of
        // it. This works together with UseManualTime at the registration.
        state.SetIterationTime(ours.seconds);
        // These counters are overwritten in each iteration, so the report shows the figures of the
        // last one and no mean.
        state.counters["file_MiB"] = static_cast<double>(png->size()) / (1024.0 * 1024.0);
        state.counters["ours_s"] = ours.seconds;
        state.counters["plain_s"] = plain.seconds;
        state.counters["ratio"] = ours.seconds / plain.seconds;
        state.counters["ours_peak_MiB"] = static_cast<double>(ours.peak_kib) / 1024.0;
        state.counters["plain_peak_MiB"] = static_cast<double>(plain.peak_kib) / 1024.0;
        // Removed outside both measurements, so the files of one iteration do not pile up on disk
        // beside those of the next.
        fs::remove_all(ours_folder);
        fs::remove_all(plain_folder);
    }
} catch (const std::exception& failure) {
    bench::skip(state, failure);
}
BENCHMARK(BM_CloudMaterializeSixtyFourPngs)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace cloud_materialize_bench
}  // namespace vantro
