// The media commands beside the command-line tools doing the same work, in
// the same run: wall time of each, their ratio, and the peak memory of each
// side, the ffmpeg and ffprobe children included. Run:
// build/<dir>/vantro_bench --benchmark_filter=Media
//
// The kernel keeps one peak for all the children a process has collected and
// never lowers it, so the video jobs run in a fresh copy of this program that
// does nothing else (the job is named in its environment): that copy's own
// added peak and its children's peak are the job's.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include "bench_failure.h"
#include "core/media/frame_strip.h"
#include "core/media/image_edits.h"
#include "core/media/video_segments.h"
#include "core/runtime/runtime_setup.h"
#include "infra/db/database.h"
#include "infra/runtime/runtime_manager.h"
#include "peak_memory.h"
#include "platform/child_process.h"
#include "platform/executable_path.h"
#include "platform/owned_threads.h"
#include "support/image_fixtures.h"
#include "support/runtime_fixture.h"

namespace media_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using vantro::bench::Measure;
using vantro::bench::measure_here;

// One command line, its own peak: the kernel's usage of the ended child, read
// before the child is collected (waitid's raw form takes a usage record).
Measure measure_command(const std::vector<std::string>& command) {
    vantro::platform::ChildSpec spec;
    // The command needs at least one element: the first is the program and the rest its arguments.
    // Standard error is inherited, so a tool's own message shows on the terminal when it fails.
    spec.program = command[0];
    spec.arguments.assign(command.begin() + 1, command.end());
    spec.standard_error = vantro::platform::ChildOutput::inherit();
    const auto start = Clock::now();
    auto child = vantro::platform::Child::spawn(spec);
    if (!child) throw std::runtime_error("cannot start " + command[0] + ": " + child.message());
    siginfo_t info{};
    rusage usage{};
    // WNOWAIT blocks until the child has ended but leaves it uncollected, so child->wait() below
    // can still fetch its exit status. Without that flag this call would consume the child and the
    // later wait would find nothing.
    if (::syscall(SYS_waitid, P_PID, child->pid(), &info, WEXITED | WNOWAIT, &usage) != 0)
        throw std::runtime_error("cannot wait for " + command[0]);
    auto status = child->wait();
    Measure measure;
    measure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    measure.peak_kib = usage.ru_maxrss;
    // Checked after both figures are taken, so a command that ran and failed throws instead of
    // handing back the time of work it did not finish.
    if (!status || !status->success()) throw std::runtime_error(command[0] + " failed");
    return measure;
}

// Combines commands that ran one after the other: their times add up, but they never held memory
// together, so the peak is the largest one. Parts of 2 s at 300 MiB and 1 s at 500 MiB give 3 s at
// 500 MiB.
Measure sum(const std::vector<Measure>& parts) {
    Measure total;
    for (const auto& part : parts) {
        total.seconds += part.seconds;
        total.peak_kib = std::max(total.peak_kib, part.peak_kib);
    }
    return total;
}

double mebibytes(long kib) { return static_cast<double>(kib) / 1024.0; }

// Counters are assigned, not accumulated, so a further iteration would replace the figures of the
// one before. A ratio above 1 means ours took longer: 3 s beside the tool's 2 s gives 1.5.
void report(benchmark::State& state, const std::string& ours_name, const Measure& ours, const std::string& tool_name,
            const Measure& tool) {
    state.counters[ours_name + "_s"] = ours.seconds;
    state.counters[tool_name + "_s"] = tool.seconds;
    state.counters["ratio"] = ours.seconds / tool.seconds;
    state.counters[ours_name + "_peak_MiB"] = mebibytes(ours.peak_kib);
    state.counters[tool_name + "_peak_MiB"] = mebibytes(tool.peak_kib);
}

// A job run in a copy of this program: its time, what it added to that
// process's memory at the peak, and the largest peak among its children.
struct JobMeasure {
    Measure own;
    long children_peak_kib = 0;
};

// The children's peak gets a counter of its own instead of being added to the job's, because the
// two maxima need not fall at the same moment.
void report(benchmark::State& state, const std::string& ours_name, const JobMeasure& ours, const std::string& tool_name,
            const Measure& tool) {
    report(state, ours_name, ours.own, tool_name, tool);
    state.counters[ours_name + "_children_peak_MiB"] = mebibytes(ours.children_peak_kib);
}

// These four variables carry the whole request from run_job_in_own_process to the copy. The mere
// presence of the first also decides whether the copy registers the worker benchmark at all.
constexpr const char* kJobVariable = "VANTRO_MEDIA_BENCH_JOB";
constexpr const char* kSourceVariable = "VANTRO_MEDIA_BENCH_SOURCE";
constexpr const char* kOutputVariable = "VANTRO_MEDIA_BENCH_OUTPUT";
constexpr const char* kResultVariable = "VANTRO_MEDIA_BENCH_RESULT";
constexpr const char* kWorkerName = "MediaJobInOwnProcess";
constexpr int kLaterSetupStateCalls = 20;

// An unset variable reads the same as an empty one. The setup-state job relies on empty being
// acceptable, as it is given no source.
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The setup answer as the setup screen polls it, on a database of its own
// and with the cloud's runtime settings already cached.
class CachedRuntimeSettings final : public vantro::infra::runtime::RuntimeEnvSource {
public:
    // All the answers in this class are constants and the fetch does nothing, so no request to the
    // cloud made through this interface can enter the measured time.
    vantro::Result<bool> runtime_setup_skip_guide() const override { return false; }
    vantro::Result<std::optional<std::string>> runtime_bundle_download_url() const override { return std::optional<std::string>(); }
    vantro::Result<std::optional<std::string>> runtime_bundle_sha256() const override { return std::optional<std::string>(); }
    vantro::Result<bool> has_cached_runtime_env_configs() const override { return true; }
    vantro::Status fetch_runtime_env_configs() const override { return vantro::ok(); }
    vantro::Result<vantro::platform::Environment> cloud_env_overrides() const override { return vantro::platform::Environment{}; }
    vantro::Result<vantro::platform::Environment> package_runtime_env_overrides() const override {
        return vantro::platform::Environment{};
    }
};

// The first answer, then the median of the later ones, in seconds.
std::pair<double, double> time_setup_state_calls(const fs::path& folder) {
    auto config = vantro::testing::runtime_test_config(folder);
    auto database = vantro::infra::db::Database::open(folder / "app.db");
    if (!database) throw std::runtime_error(database.message());
    // The order of these locals matters: they are destroyed in reverse, so setup goes first, and
    // the threads, settings and database it was built on outlive it.
    vantro::infra::db::SettingsRepository settings(*database);
    auto runtime = std::make_shared<vantro::infra::runtime::RuntimeManager>(
        config, vantro::infra::runtime::build_health_client().value(), vantro::platform::Environment{});
    vantro::platform::OwnedThreads threads;
    vantro::core::runtime::RuntimeSetup setup(config, settings, std::make_shared<CachedRuntimeSettings>(), runtime, threads);
    const auto timed_call = [&] {
        const auto start = Clock::now();
        auto answer = setup.get_runtime_setup_state();
        if (!answer) throw std::runtime_error(answer.message());
        // A state without ffmpeg would be a valid answer but would time different work, so it
        // counts as a failure here.
        if (!answer->ffmpeg_ready) throw std::runtime_error("ffmpeg is not ready");
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    // This has to be the first call on the new setup object, before anything can be reused; the
    // loop below then measures the repeated calls on the same object.
    const double first = timed_call();
    std::vector<double> later;
    for (int call = 0; call < kLaterSetupStateCalls; ++call) later.push_back(timed_call());
    std::sort(later.begin(), later.end());
    // With 20 later calls this picks index 10 of the sorted times, the upper of the two middle
    // values. A single slow call therefore does not shift the figure as it would a mean.
    return {first, later[later.size() / 2]};
}

// The body of the copy: runs the job named in the environment once and
// writes "seconds own_peak_kib children_peak_kib later_seconds" or "error
// <text>"; for the setup answer, the seconds are the first call's and the
// later seconds the median of the later calls.
void MediaJobInOwnProcess(benchmark::State& state) {
    const std::string job = variable(kJobVariable);
    const std::string source = variable(kSourceVariable);
    const std::string output = variable(kOutputVariable);
    // Opening the file empties it before the job starts, so an earlier result under the same name
    // cannot be mistaken for this one.
    std::ofstream result(variable(kResultVariable));
    for (auto _ : state) {
        // Failures are caught inside the loop and turned into a line of text, so the process can
        // still end normally and the parent can report the reason, not just a failed exit.
        try {
            // Minus one marks a job that takes no first-call time. Only setup-state replaces it,
            // and a steady clock never yields a negative duration, so the test for first >= 0
            // below tells the cases apart.
            double first = -1;
            double later = 0;
            const Measure own = measure_here([&] {
                if (job == "segments") {
                    // BM_MediaSegmentsOf60sVideo compares files named piece1.mp4 to piece4.mp4 in
                    // this folder, so the pattern and those names have to change together.
                    auto pieces = vantro::core::media::split_video_into_15s_segments_blocking(source, output, "piece{index}.mp4");
                    if (!pieces) throw std::runtime_error(pieces.message());
                } else if (job == "strip") {
                    auto strip = vantro::core::media::build_video_frame_strip_png_blocking(source, output);
                    if (!strip) throw std::runtime_error(strip.message());
                } else if (job == "setup-state") {
                    std::tie(first, later) = time_setup_state_calls(output);
                } else {
                    throw std::runtime_error("unknown job " + job);
                }
            });
            // Read after the job has returned, because a child counts here only once it has been
            // waited for. The value is the largest single child, not a sum: children of 80 and 120
            // MiB give 120 MiB.
            rusage children{};
            ::getrusage(RUSAGE_CHILDREN, &children);
            // For setup-state, own.seconds would also cover opening the database and all the later
            // calls, so the first call's time is written in its place. The memory peak still
            // belongs to the whole job. The field order is the one run_job_in_own_process reads.
            result << (first >= 0 ? first : own.seconds) << ' ' << own.peak_kib << ' ' << children.ru_maxrss << ' ' << later << '\n';
        } catch (const std::exception& error) {
            result << "error " << error.what() << '\n';
        }
    }
}

// Registered only in a copy started for a job, so a run of the benchmarks
// never shows it.
[[maybe_unused]] const bool worker_registered = [] {
    // This runs while the program's globals are initialised, so the worker is in the benchmark
    // list before the filter is applied. It asks getenv directly because presence is what counts
    // here, not the value.
    if (std::getenv(kJobVariable) == nullptr) return false;
    benchmark::RegisterBenchmark(kWorkerName, MediaJobInOwnProcess)->Iterations(1);
    return true;
}();

struct JobResult {
    JobMeasure measure;
    double later_seconds = 0;
};

JobResult run_job_in_own_process(const std::string& job, const fs::path& source, const fs::path& output) {
    // The result lies beside the output folder, not in it: output "ours" gives "ours.result". It
    // stays out of the job's own files.
    const fs::path result_file = output.string() + ".result";
    vantro::platform::ChildSpec spec;
    spec.program = vantro::platform::executable_path().value();
    // The filter keeps the copy from running the ordinary benchmarks, some of which would start
    // copies of their own. The trailing slash matches because a fixed iteration count makes the
    // library append "/iterations:1" to the name.
    spec.arguments = {std::string("--benchmark_filter=^") + kWorkerName + "/"};
    spec.environment = {{kJobVariable, job},
                        {kSourceVariable, source.string()},
                        {kOutputVariable, output.string()},
                        {kResultVariable, result_file.string()}};
    spec.standard_error = vantro::platform::ChildOutput::inherit();
    auto run = vantro::platform::run_child(spec);
    if (!run || !run->status.success()) throw std::runtime_error("the " + job + " job's process failed");
    std::ifstream in(result_file);
    std::string line;
    std::getline(in, line);
    // An empty line also covers a result file that is missing or was never written to, since
    // getline then leaves the string empty.
    if (line.rfind("error ", 0) == 0 || line.empty()) throw std::runtime_error(job + ": " + line);
    std::istringstream fields(line);
    JobResult result;
    // Reads the fields in the order the worker wrote them. "2.5 40960 122880 0" means 2.5 s, 40
    // MiB added by the job itself, 120 MiB for its largest child, and no later calls.
    fields >> result.measure.own.seconds >> result.measure.own.peak_kib >> result.measure.children_peak_kib >> result.later_seconds;
    return result;
}

class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "vantro-bench-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, which is why it is given the string's
        // own writable buffer. The path is stored only after the folder exists.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~Scratch() {
        // The overload taking an error code is needed because an exception leaving a destructor
        // would end the program; a folder that cannot be removed is simply left behind.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Runs a preparation or checking step whose figures nobody needs. A failing command still throws,
// and its standard error is still shown.
void run_quietly(const std::vector<std::string>& command) { measure_command(command); }

void BM_MediaMergeTenJpegs(benchmark::State& state) try {
    Scratch scratch;
    vantro::testing::require_vips();
    std::vector<std::string> sources;
    for (int index = 0; index < 10; ++index) {
        const auto path = scratch / ("part" + std::to_string(index) + ".jpg");
        // Three bands: noise, then the x and y coordinates. The cast clips instead of wrapping, so
        // column 100 stays 100 and column 1500 becomes 255. The copy that follows only labels the
        // bands as sRGB and leaves the pixels alone.
        vips::VImage::gaussnoise(2000, 2000).cast(VIPS_FORMAT_UCHAR).bandjoin({vips::VImage::xyz(2000, 2000)[0].cast(VIPS_FORMAT_UCHAR),
                                                                             vips::VImage::xyz(2000, 2000)[1].cast(VIPS_FORMAT_UCHAR)})
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .jpegsave(path.c_str());
        sources.push_back(path.string());
    }
    for (auto _ : state) {
        fs::remove(scratch / "ours.png");
        const Measure ours = measure_here([&] {
            auto written = vantro::core::media::merge_image_files_vertical_blocking(sources, (scratch / "ours.png").string(), 2000);
            if (!written) throw std::runtime_error(written.message());
        });
        std::string joined;
        // vips takes the list of inputs as one argument and splits it at spaces, so the scratch
        // path must not contain any. The joined picture goes to vips' own .v format, which spares
        // the tool's side an extra PNG encode and decode.
        for (const auto& source : sources) joined += (joined.empty() ? "" : " ") + source;
        // The same stack, then the alpha band the merge writes, as two vips runs.
        const Measure tool = sum({measure_command({"vips", "arrayjoin", joined, (scratch / "joined.v").string(), "--across", "1"}),
                                  measure_command({"vips", "bandjoin_const", (scratch / "joined.v").string(),
                                                   (scratch / "tool.png").string(), "255"})});
        report(state, "vantro", ours, "vips_cli", tool);
    }
} catch (const std::exception& failure) {
    // The handler belongs to the whole function, so the scratch folder is already gone when it
    // runs, and a failure while preparing the sources ends up here just like one in the loop.
    vantro::bench::skip(state, failure);
}
// The time column covers the whole loop body, both sides included, so the counters are the figures
// to read.
BENCHMARK(BM_MediaMergeTenJpegs)->Iterations(1)->Unit(benchmark::kSecond);

void BM_MediaSquarePadding(benchmark::State& state) try {
    Scratch scratch;
    vantro::testing::require_vips();
    const auto source = scratch / "photo.png";
    const auto mask = scratch / "mask.png";
    // The two coordinate bands and a constant third band of 90 make up the three that sRGB needs.
    vips::VImage::xyz(4000, 3000)
        .cast(VIPS_FORMAT_UCHAR)
        .bandjoin_const({90})
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .pngsave(source.c_str());
    vips::VImage::xyz(4000, 3000)[0].cast(VIPS_FORMAT_UCHAR).pngsave(mask.c_str());
    for (auto _ : state) {
        const Measure ours = measure_here([&] {
            auto assets = vantro::core::media::prepare_brush_edit_square_assets(source.string(), mask.string(),
                                                                                (scratch / "out").string());
            if (!assets) throw std::runtime_error(assets.message());
        });
        // The 3000 rows are centred in a 4000 square: (4000 - 3000) / 2 = 500 rows above and 500
        // below, with no shift sideways. The photo is padded with white and the mask with black.
        const Measure tool = sum({measure_command({"vips", "embed", source.string(), (scratch / "image.png").string(), "0",
                                                   "500", "4000", "4000", "--extend", "background", "--background",
                                                   "255 255 255"}),
                                  measure_command({"vips", "embed", mask.string(), (scratch / "mask.jpg").string(), "0",
                                                   "500", "4000", "4000", "--extend", "background", "--background", "0"})});
        report(state, "vantro", ours, "vips_cli", tool);
    }
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_MediaSquarePadding)->Iterations(1)->Unit(benchmark::kSecond);

std::string frame_digest(const fs::path& video) {
    const auto list = video.string() + ".md5";
    // ffmpeg decodes the video stream alone and lists a checksum and timestamps for each frame;
    // the header lines are dropped and the list is hashed. Equal digests thus compare decoded
    // frames and timing, not container bytes. The second "sh" fills $0, so the video is $1 and the
    // list file $2.
    run_quietly({"sh", "-c", "ffmpeg -v error -i \"$1\" -map 0:v -f framemd5 - | grep -v '^#' | md5sum > \"$2\"", "sh",
                 video.string(), list});
    std::ifstream in(list);
    std::string digest;
    in >> digest;
    return digest;
}

// Seeking ffmpeg runs, one per piece, with the command's filters and encoder.
Measure four_seeking_runs(const fs::path& source, const fs::path& folder) {
    std::vector<Measure> parts;
    for (int piece = 0; piece < 4; ++piece) {
        const std::string start = std::to_string(piece * 15) + ".000000";
        // With -ss before -i, ffmpeg seeks in the input and timestamps restart near zero, so the
        // same 0 to 15 trim fits the pieces starting at 0, 15, 30 and 45 s. The scale rounds odd
        // sides down to even, as yuv420p requires: 1081 becomes 1080. These options must match
        // those of the measured command, or same_video_frames drops to 0.
        parts.push_back(measure_command(
            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-ss", start, "-i", source.string(), "-vf",
             "trim=start=0:end=15.000000,setpts=PTS-STARTPTS,scale=trunc(iw/2)*2:trunc(ih/2)*2", "-c:v", "libx264",
             "-preset", "fast", "-crf", "20", "-pix_fmt", "yuv420p", "-af", "atrim=start=0:end=15.000000,asetpts=PTS-STARTPTS",
             "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-max_muxing_queue_size", "1024",
             (folder / ("piece" + std::to_string(piece + 1) + ".mp4")).string()}));
    }
    return sum(parts);
}

void BM_MediaSegmentsOf60sVideo(benchmark::State& state) try {
    Scratch scratch;
    const auto source = scratch / "source.mp4";
    // At 30 frames a second, -g 250 allows about 8.3 s between keyframes. The cut at 15 s is frame
    // 450, which is no multiple of 250, so cutting there exactly means decoding from an earlier
    // keyframe.
    run_quietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60", "-f",
                 "lavfi", "-i", "sine=duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-g", "250", "-c:a", "aac",
                 "-shortest", source.string()});
    fs::create_directory(scratch / "ours");
    // ffmpeg does not create a missing output folder, so the seeking runs need this one
    // beforehand.
    fs::create_directory(scratch / "seek");
    for (auto _ : state) {
        const JobResult ours = run_job_in_own_process("segments", source, scratch / "ours");
        const Measure seek = four_seeking_runs(source, scratch / "seek");
        report(state, "vantro", ours.measure, "ffmpeg_seeking", seek);
        bool identical = true;
        for (int piece = 1; piece <= 4; ++piece) {
            const std::string name = "piece" + std::to_string(piece) + ".mp4";
            // The digests are taken after both sides have been measured, so they add nothing to
            // either figure. After a first mismatch the remaining pieces are not decoded.
            identical = identical && frame_digest(scratch / ("ours/" + name)) == frame_digest(scratch / ("seek/" + name));
        }
        state.counters["same_video_frames"] = identical ? 1 : 0;
    }
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_MediaSegmentsOf60sVideo)->Iterations(1)->Unit(benchmark::kSecond);

// ffmpeg's select filter keeping, for each of the strip's times, the first
// frame at or after it, as the strip's grabs do.
std::string strip_frame_selection(double duration) {
    // prev_t is undefined only at the first frame, so this term selects that frame and stands in
    // for time 0, which the loop skips.
    std::string expression = "isnan(prev_t)";
    for (double time : vantro::core::media::frame_strip_times(duration)) {
        if (time == 0) continue;
        const std::string at = vantro::core::media::seconds_text(time);
        // The term is 1 just for the frame that crosses the time. For 0.5 s at 30 frames a second,
        // the frame at 0.5 follows one at 0.467 and is kept; the next has prev_t = 0.5 and is not.
        // Two times crossed by one frame add up to 2, which still selects it once.
        expression += "+gte(t," + at + ")*lt(prev_t," + at + ")";
    }
    // The quotes keep the commas inside the expression from being read as separators between
    // filters.
    return "select='" + expression + "'";
}

void BM_MediaFrameStripOf15sVideo(benchmark::State& state) try {
    Scratch scratch;
    const auto source = scratch / "source.mp4";
    run_quietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=15", "-c:v",
                 "libx264", "-preset", "ultrafast", "-g", "250", source.string()});
    for (auto _ : state) {
        const JobResult ours = run_job_in_own_process("strip", source, scratch / "out");
        // The 15.0 has to equal the duration of the generated source. Cells of 480x270 in a 4x8
        // grid make one sheet of 1920x2160, and -frames:v 1 stops after it.
        const Measure tool = measure_command({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                                              source.string(), "-vf", strip_frame_selection(15.0) + ",scale=480:270,tile=4x8",
                                              "-frames:v", "1", (scratch / "tool.png").string()});
        report(state, "vantro", ours.measure, "ffmpeg_select_tile", tool);
        // The largest ffmpeg child beside the one-pass command; aim 1.5 for both ratios.
        state.counters["children_peak_ratio"] =
            static_cast<double>(ours.measure.children_peak_kib) / static_cast<double>(tool.peak_kib);
    }
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_MediaFrameStripOf15sVideo)->Iterations(1)->Unit(benchmark::kSecond);

// The setup screen's poll: the first answer runs `ffmpeg -version` and
// `ffprobe -version`; the later ones reuse what they answered.
void BM_MediaRuntimeSetupState(benchmark::State& state) try {
    Scratch scratch;
    for (auto _ : state) {
        // The job opens its database inside this folder, so the folder must exist before the copy
        // starts.
        fs::create_directory(scratch / "setup");
        const JobResult ours = run_job_in_own_process("setup-state", "", scratch / "setup");
        // The first call's own work: the two programs asked for their version.
        const Measure versions = sum({measure_command({"ffmpeg", "-version"}), measure_command({"ffprobe", "-version"})});
        // For this job own.seconds holds the first call alone, not the job's whole time.
        state.counters["first_call_ms"] = ours.measure.own.seconds * 1000.0;
        state.counters["tools_version_ms"] = versions.seconds * 1000.0;
        state.counters["first_ratio"] = state.counters["first_call_ms"] / state.counters["tools_version_ms"];
        state.counters["later_call_ms"] = ours.later_seconds * 1000.0;
        state.counters["later_ratio_to_first"] = state.counters["later_call_ms"] / state.counters["first_call_ms"];
        // A constant shown beside later_call_ms for the reader to compare; nothing here fails when
        // the aim is missed.
        state.counters["later_aim_ms"] = 5;
    }
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
// The unit applies to the time column only, which is why the counters above are converted to
// milliseconds by hand.
BENCHMARK(BM_MediaRuntimeSetupState)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace media_bench
