// The media commands beside the command-line tools doing the same work, in
// the same run: wall time of each, their ratio, and the peak memory that
// each side added. Run: build/<dir>/vantro_bench --benchmark_filter=Media
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include "core/media/frame_strip.h"
#include "core/media/image_edits.h"
#include "core/media/video_segments.h"
#include "peak_memory.h"
#include "platform/child_process.h"
#include "support/image_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using vantro::bench::Measure;
using vantro::bench::measure_here;

// One command line, its own peak: the kernel's usage of the ended child, read
// before the child is collected (waitid's raw form takes a usage record).
Measure measure_command(const std::vector<std::string>& command) {
    vantro::platform::ChildSpec spec;
    spec.program = command[0];
    spec.arguments.assign(command.begin() + 1, command.end());
    spec.standard_error = vantro::platform::ChildOutput::inherit();
    const auto start = Clock::now();
    auto child = vantro::platform::Child::spawn(spec);
    if (!child) throw std::runtime_error("cannot start " + command[0] + ": " + child.message());
    siginfo_t info{};
    rusage usage{};
    if (::syscall(SYS_waitid, P_PID, child->pid(), &info, WEXITED | WNOWAIT, &usage) != 0)
        throw std::runtime_error("cannot wait for " + command[0]);
    auto status = child->wait();
    Measure measure;
    measure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    measure.peak_kib = usage.ru_maxrss;
    if (!status || !status->success()) throw std::runtime_error(command[0] + " failed");
    return measure;
}

Measure sum(const std::vector<Measure>& parts) {
    Measure total;
    for (const auto& part : parts) {
        total.seconds += part.seconds;
        total.peak_kib = std::max(total.peak_kib, part.peak_kib);
    }
    return total;
}

void report(benchmark::State& state, const std::string& ours_name, const Measure& ours, const std::string& tool_name,
            const Measure& tool) {
    state.counters[ours_name + "_s"] = ours.seconds;
    state.counters[tool_name + "_s"] = tool.seconds;
    state.counters["ratio"] = ours.seconds / tool.seconds;
    state.counters[ours_name + "_peak_MiB"] = static_cast<double>(ours.peak_kib) / 1024.0;
    state.counters[tool_name + "_peak_MiB"] = static_cast<double>(tool.peak_kib) / 1024.0;
}

class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "vantro-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~Scratch() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

void run_quietly(const std::vector<std::string>& command) { measure_command(command); }

void BM_MediaMergeTenJpegs(benchmark::State& state) {
    Scratch scratch;
    vantro::testing::require_vips();
    std::vector<std::string> sources;
    for (int index = 0; index < 10; ++index) {
        const auto path = scratch / ("part" + std::to_string(index) + ".jpg");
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
        for (const auto& source : sources) joined += (joined.empty() ? "" : " ") + source;
        // The same stack, then the alpha band the merge writes, as two vips runs.
        const Measure tool = sum({measure_command({"vips", "arrayjoin", joined, (scratch / "joined.v").string(), "--across", "1"}),
                                  measure_command({"vips", "bandjoin_const", (scratch / "joined.v").string(),
                                                   (scratch / "tool.png").string(), "255"})});
        report(state, "vantro", ours, "vips_cli", tool);
    }
}
BENCHMARK(BM_MediaMergeTenJpegs)->Iterations(1)->Unit(benchmark::kSecond);

void BM_MediaSquarePadding(benchmark::State& state) {
    Scratch scratch;
    vantro::testing::require_vips();
    const auto source = scratch / "photo.png";
    const auto mask = scratch / "mask.png";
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
        const Measure tool = sum({measure_command({"vips", "embed", source.string(), (scratch / "image.png").string(), "0",
                                                   "500", "4000", "4000", "--extend", "background", "--background",
                                                   "255 255 255"}),
                                  measure_command({"vips", "embed", mask.string(), (scratch / "mask.jpg").string(), "0",
                                                   "500", "4000", "4000", "--extend", "background", "--background", "0"})});
        report(state, "vantro", ours, "vips_cli", tool);
    }
}
BENCHMARK(BM_MediaSquarePadding)->Iterations(1)->Unit(benchmark::kSecond);

std::string frame_digest(const fs::path& video) {
    const auto list = video.string() + ".md5";
    run_quietly({"sh", "-c", "ffmpeg -v error -i \"$1\" -map 0:v -f framemd5 - | grep -v '^#' | md5sum > \"$2\"", "sh",
                 video.string(), list});
    std::ifstream in(list);
    std::string digest;
    in >> digest;
    return digest;
}

void BM_MediaSegmentsOf60sVideo(benchmark::State& state) {
    Scratch scratch;
    const auto source = scratch / "source.mp4";
    run_quietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60", "-f",
                 "lavfi", "-i", "sine=duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-g", "250", "-c:a", "aac",
                 "-shortest", source.string()});
    fs::create_directory(scratch / "ours");
    fs::create_directory(scratch / "seek");
    for (auto _ : state) {
        const Measure ours = measure_here([&] {
            auto pieces = vantro::core::media::split_video_into_15s_segments_blocking(source.string(), (scratch / "ours").string(),
                                                                                     "piece{index}.mp4");
            if (!pieces) throw std::runtime_error(pieces.message());
        });
        // Seeking the input before each piece instead of trimming from the start.
        std::vector<Measure> seek_parts;
        for (int piece = 0; piece < 4; ++piece) {
            const std::string start = std::to_string(piece * 15) + ".000000";
            seek_parts.push_back(measure_command(
                {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-ss", start, "-i", source.string(), "-vf",
                 "trim=start=0:end=15.000000,setpts=PTS-STARTPTS,scale=trunc(iw/2)*2:trunc(ih/2)*2", "-c:v", "libx264",
                 "-preset", "fast", "-crf", "20", "-pix_fmt", "yuv420p", "-af", "atrim=start=0:end=15.000000,asetpts=PTS-STARTPTS",
                 "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-max_muxing_queue_size", "1024",
                 (scratch / ("seek/piece" + std::to_string(piece + 1) + ".mp4")).string()}));
        }
        const Measure seek = sum(seek_parts);
        // One pass of ffmpeg's own segment writer.
        const Measure tool = measure_command({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                                              source.string(), "-c:v", "libx264", "-preset", "fast", "-crf", "20", "-pix_fmt",
                                              "yuv420p", "-c:a", "aac", "-b:a", "192k", "-force_key_frames", "expr:gte(t,n_forced*15)",
                                              "-f", "segment", "-segment_time", "15", "-reset_timestamps", "1",
                                              (scratch / "tool%d.mp4").string()});
        report(state, "vantro_trim", ours, "ffmpeg_segment", tool);
        state.counters["seek_s"] = seek.seconds;
        state.counters["seek_ratio"] = seek.seconds / tool.seconds;
        bool identical = true;
        for (int piece = 1; piece <= 4; ++piece) {
            const std::string name = "piece" + std::to_string(piece) + ".mp4";
            identical = identical && frame_digest(scratch / ("ours/" + name)) == frame_digest(scratch / ("seek/" + name));
        }
        state.counters["seek_same_frames"] = identical ? 1 : 0;
    }
}
BENCHMARK(BM_MediaSegmentsOf60sVideo)->Iterations(1)->Unit(benchmark::kSecond);

void BM_MediaFrameStripOf15sVideo(benchmark::State& state) {
    Scratch scratch;
    const auto source = scratch / "source.mp4";
    run_quietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=15", "-c:v",
                 "libx264", "-preset", "ultrafast", "-g", "250", source.string()});
    for (auto _ : state) {
        const Measure ours = measure_here([&] {
            auto strip = vantro::core::media::build_video_frame_strip_png_blocking(source.string(), (scratch / "out").string());
            if (!strip) throw std::runtime_error(strip.message());
        });
        const Measure tool = measure_command({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                                              source.string(), "-vf", "fps=2,scale=480:270,tile=4x8", "-frames:v", "1",
                                              (scratch / "tool.png").string()});
        report(state, "vantro", ours, "ffmpeg_tile", tool);
    }
}
BENCHMARK(BM_MediaFrameStripOf15sVideo)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
