#include "core/media/frame_strip.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/image/image.h"
#include "infra/json/record.h"
#include "platform/child_process.h"
#include "support/file_contents.h"
#include "support/media_fixtures.h"
#include "support/temp_folder.h"

namespace vantro::core::media {
namespace {

namespace fs = std::filesystem;
using testing::image_size;
using testing::make_rotated_copy;
using testing::make_video;
using testing::names_in;
using testing::pixel_at;
using testing::TempFolder;


TEST(FrameStripRulesTest, Layout) {
    EXPECT_EQ(frame_strip_times(2.0), (std::vector<double>{0, 0.5, 1, 1.5, 2}));
    EXPECT_EQ(frame_strip_times(3.2).size(), 7u);
    EXPECT_EQ(frame_strip_times(3.2).back(), 3.0);
    EXPECT_EQ(frame_strip_times(15.0).size(), 31u);
    EXPECT_EQ(frame_strip_times(1.999), (std::vector<double>{0, 0.5, 1, 1.5}));
    EXPECT_EQ(frame_strip_times(2.0000004).back(), 2.0) << "a time equal to an earlier one at three decimals is dropped";

    struct Case {
        std::uint32_t width, height, columns, cell_width, cell_height;
    };
    const Case cases[] = {{1920, 1080, 4, 480, 270}, {1080, 1920, 8, 270, 480}, {720, 720, 6, 480, 480},
                          {1280, 720, 4, 480, 270},  {1000, 1500, 7, 320, 480}, {1000, 1300, 6, 369, 480},
                          {1700, 1000, 5, 480, 282}, {1, 10000, 8, 1, 480}};
    for (const auto& c : cases) {
        EXPECT_EQ(frame_strip_grid_cols(c.width, c.height), c.columns) << c.width << "x" << c.height;
        EXPECT_EQ(frame_strip_cell_size(c.width, c.height), std::make_pair(c.cell_width, c.cell_height))
            << c.width << "x" << c.height;
    }
    EXPECT_EQ(frame_strip_output_dir(" 0 ", "/videos/a.mp4"), "/videos/.tmp");
    EXPECT_EQ(frame_strip_output_dir("1", "/videos/a.mp4"), "/videos/.tmp");
    EXPECT_EQ(frame_strip_output_dir("10", "/videos/a.mp4"), "10/.tmp");
    EXPECT_EQ(frame_strip_output_dir("/out", "/videos/a.mp4"), "/out/.tmp");
}

class FrameStripTest : public testing::VideoTest {};

// The mean difference within which a cell holds the expected frame: the two
// scalings of one frame stay within about 2.5 levels, a neighbouring frame of
// `make_counting_video` lies 10 or more away.
constexpr double kSameFrameLimit = 5.0;

// A small square is enough: the cells are 480 on their long side whatever
// the video's size.
TEST_F(FrameStripTest, FrameStripOfASquareVideo) {
    const auto video = folder_ / "square.mp4";
    make_video(video, {240, 240, 2.0, false});
    auto strip = build_video_frame_strip_png_blocking(tools_, video.string(), " 0 ");
    ASSERT_TRUE(strip) << strip.message();
    EXPECT_EQ(fs::path(strip->composite_absolute_path).parent_path(), folder_ / ".tmp");
    EXPECT_EQ(fs::path(strip->composite_absolute_path).extension(), ".png");
    EXPECT_NEAR(strip->duration_sec, 2.0, 0.05);
    EXPECT_EQ(strip->cell_width, 480u);
    EXPECT_EQ(strip->cell_height, 480u);
    EXPECT_EQ(strip->grid_cols, 6u);
    EXPECT_EQ(image_size(strip->composite_absolute_path), std::make_pair(2880, 2880));
    const auto black = std::vector<double>{0, 0, 0, 255};
    EXPECT_EQ(pixel_at(strip->composite_absolute_path, 2880 - 240, 240), black) << "the sixth cell has no frame";
    EXPECT_EQ(pixel_at(strip->composite_absolute_path, 1000, 1000), black) << "padding below the one row";
    EXPECT_NE(pixel_at(strip->composite_absolute_path, 240, 240), black) << "the first frame";
    EXPECT_EQ(names_in(folder_ / ".tmp").size(), 1u) << "the frames' folder is gone";
    const std::string json = infra::json::write_text(*strip);
    EXPECT_TRUE(json.starts_with("{\"compositeAbsolutePath\":\"")) << json;
    EXPECT_NE(json.find(",\"cellWidth\":480,\"cellHeight\":480,\"gridCols\":6}"), std::string::npos) << json;
}

TEST_F(FrameStripTest, FrameStripOfARotatedVideoUsesItsDisplayedShape) {
    const auto plain = folder_ / "plain.mp4";
    make_video(plain, {320, 240, 2.0, false});
    make_rotated_copy(plain, folder_ / "rotated.mp4");
    auto strip = build_video_frame_strip_png_blocking(tools_, (folder_ / "rotated.mp4").string(), (folder_ / "out").string());
    ASSERT_TRUE(strip) << strip.message();
    EXPECT_EQ(strip->grid_cols, 7u);
    EXPECT_EQ(std::make_pair(strip->cell_width, strip->cell_height), std::make_pair(360u, 480u));
    EXPECT_EQ(image_size(strip->composite_absolute_path), std::make_pair(2520, 2520));
}

// One frame as a grab of its own took it before the strip took its frames in
// one pass: ffmpeg decoding from the start for every frame.
bool grab_alone(const fs::path& video, const fs::path& frame, const std::vector<std::string>& seek,
                const std::vector<std::string>& extra) {
    fs::remove(frame);
    platform::ChildSpec spec;
    spec.program = "/usr/bin/ffmpeg";
    spec.arguments = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    spec.arguments.insert(spec.arguments.end(), seek.begin(), seek.end());
    spec.arguments.insert(spec.arguments.end(), {"-i", video.string()});
    spec.arguments.insert(spec.arguments.end(), extra.begin(), extra.end());
    spec.arguments.insert(spec.arguments.end(), {"-an", "-frames:v", "1", "-q:v", "2", "-update", "1", frame.string()});
    auto run = platform::run_child(spec);
    return run && run->status.success() && fs::exists(frame) && fs::file_size(frame) > 0;
}

// Every grab of `grab_alone` with an output seek and nothing more, made by
// one ffmpeg run with an output per frame: each output seeks on its own, as
// a run of its own would, and one with no frame at its time writes no file.
void grab_each(const fs::path& video, const std::vector<fs::path>& frames, const std::vector<std::string>& times) {
    for (const auto& frame : frames) fs::remove(frame);
    platform::ChildSpec spec;
    spec.program = "/usr/bin/ffmpeg";
    spec.arguments = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", video.string()};
    for (std::size_t index = 0; index < frames.size(); ++index)
        spec.arguments.insert(spec.arguments.end(),
                              {"-ss", times[index], "-an", "-frames:v", "1", "-q:v", "2", "-update", "1", frames[index].string()});
    (void)platform::run_child(spec);
}

// The strip's frames taken one grab at a time, the last one through its
// fallbacks: a little earlier (exact, then fast seek), from the end, reversed.
std::vector<fs::path> frames_one_by_one(const fs::path& video, const fs::path& folder, double duration) {
    const auto times = frame_strip_times(duration);
    const auto text = [](double seconds) { return fmt::format("{:.3f}", seconds); };
    std::vector<fs::path> frames;
    std::vector<std::string> seeks;
    for (std::size_t index = 0; index < times.size(); ++index) {
        frames.push_back(folder / fmt::format("frame_{:04}.png", index));
        seeks.push_back(text(times[index]));
    }
    grab_each(video, frames, seeks);
    for (std::size_t index = 0; index < times.size(); ++index) {
        if (fs::exists(frames[index]) && fs::file_size(frames[index]) > 0) continue;
        EXPECT_EQ(index + 1, times.size()) << "only the last frame may need its fallbacks";
        std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> fallbacks;
        double previous = -1;
        for (double back : {0.001, 0.04, 0.25, 0.5}) {
            const double candidate = std::max(duration - back, 0.0);
            if (previous >= 0 && std::abs(candidate - previous) < 0.000001) continue;
            previous = candidate;
            fallbacks.push_back({{}, {"-ss", text(candidate)}});
            fallbacks.push_back({{"-ss", text(candidate)}, {}});
        }
        for (const char* offset : {"-0.5", "-1.0", "-3.0"}) fallbacks.push_back({{"-sseof", offset}, {}});
        fallbacks.push_back({{}, {"-vf", "reverse"}});
        const bool grabbed = std::any_of(fallbacks.begin(), fallbacks.end(), [&](const auto& fallback) {
            return grab_alone(video, frames[index], fallback.first, fallback.second);
        });
        EXPECT_TRUE(grabbed);
    }
    return frames;
}

// The largest mean difference, over the cells of two strips of the same
// layout, between the same cell in each: in levels of 0 to 255, all bands.
double largest_cell_difference(const vips::VImage& left, const vips::VImage& right, std::uint32_t columns,
                               std::uint32_t cell_width, std::uint32_t cell_height, std::size_t cells) {
    double largest = 0;
    for (std::size_t cell = 0; cell < cells; ++cell) {
        const int x = static_cast<int>((cell % columns) * cell_width);
        const int y = static_cast<int>((cell / columns) * cell_height);
        const auto crop = [&](const vips::VImage& image) {
            return image.extract_area(x, y, static_cast<int>(cell_width), static_cast<int>(cell_height)).cast(VIPS_FORMAT_FLOAT);
        };
        largest = std::max(largest, (crop(left) - crop(right)).abs().avg());
    }
    return largest;
}

// testsrc with its red shifted by 37 levels a frame, so that a cell holding
// a neighbouring frame is far from one holding the right frame; a sound as
// long as `sound_seconds` when above 0. An H.264 one has one key frame.
void make_counting_video(const fs::path& video, const testing::VideoSpec& spec, double sound_seconds = 0) {
    std::vector<std::string> arguments{
        "-f", "lavfi", "-i",
        fmt::format("testsrc=size={}x{}:rate={}:duration={},geq=r='mod(r(X,Y)+37*N,256)':g='g(X,Y)':b='b(X,Y)'",
                    spec.width, spec.height, spec.rate, spec.seconds)};
    if (sound_seconds > 0)
        arguments.insert(arguments.end(),
                         {"-f", "lavfi", "-i", fmt::format("sine=frequency=440:sample_rate=8000:duration={}", sound_seconds)});
    const bool webm = video.extension() == ".webm";
    arguments.insert(arguments.end(), {"-c:v", webm ? "libvpx-vp9" : "libx264", "-pix_fmt", "yuv420p"});
    if (webm) arguments.insert(arguments.end(), {"-deadline", "realtime", "-cpu-used", "8"});
    else arguments.insert(arguments.end(), {"-g", "1000"});
    if (sound_seconds > 0) arguments.insert(arguments.end(), {"-c:a", webm ? "libopus" : "aac"});
    arguments.push_back(video.string());
    testing::run_ffmpeg(arguments);
}

// A video whose sound outlasts its picture by 0.6 s: no frame lies within
// half a second of its end, and the last cell comes from a second before it.
void make_video_with_longer_sound(const fs::path& video) { make_counting_video(video, {320, 240, 2.8, false}, 3.4); }

// Taking the frames in one pass, scaled there, must put the same frames in
// the same cells as one grab per frame scaled afterwards, within what the two
// scalings differ by. A 2.0 s video has no frame at its last time (2.000) and
// goes through the last frame's candidates; the longer sound, through the
// offsets from the end.
TEST_F(FrameStripTest, OnePassGivesTheSameFramesAsOneGrabPerFrame) {
    struct Case {
        std::string name;
        testing::VideoSpec spec;
        bool rotated = false;
        double sound_seconds = 0;
    };
    const Case cases[] = {
        {"end-without-frame.mp4", {320, 240, 2.0, false}},
        {"odd-length.mp4", {320, 240, 3.2, true, 30}, false, 3.2},
        {"turned.mp4", {320, 240, 2.5, false}, true},
        {"clip.webm", {240, 320, 2.5, true}, false, 2.5},
        {"longer-sound.mp4", {320, 240, 2.8, false}, false, 3.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path video = folder_ / c.name;
        make_counting_video(video, c.spec, c.sound_seconds);
        if (c.rotated) {
            make_rotated_copy(video, folder_ / ("turned-" + c.name));
            video = folder_ / ("turned-" + c.name);
        }
        auto strip = build_video_frame_strip_png_blocking(tools_, video.string(), (folder_ / "out").string());
        ASSERT_TRUE(strip) << strip.message();

        const fs::path grabs = folder_ / ("grabs-" + c.name);
        fs::create_directory(grabs);
        const auto frames = frames_one_by_one(video, grabs, strip->duration_sec);
        auto expected = compose_frame_strip(frames, strip->grid_cols, strip->cell_width, strip->cell_height);
        ASSERT_TRUE(expected) << expected.message();
        const vips::VImage landed = image::to_rgba8(pad_strip_to_square(*expected));
        const vips::VImage written = vips::VImage::new_from_file(strip->composite_absolute_path.c_str());
        ASSERT_EQ(std::make_pair(written.width(), written.height()), std::make_pair(landed.width(), landed.height()));
        ASSERT_EQ(written.bands(), landed.bands());
        const std::size_t rows = (frames.size() + strip->grid_cols - 1) / strip->grid_cols;
        EXPECT_LT(largest_cell_difference(written, landed, strip->grid_cols, strip->cell_width, strip->cell_height,
                                          rows * strip->grid_cols),
                  kSameFrameLimit)
            << "every cell holds the frame that one grab per frame put there, and the cells after the last stay black";
        const int strip_height = static_cast<int>(rows * strip->cell_height);
        ASSERT_LT(strip_height, written.height());
        EXPECT_EQ((written - landed).extract_area(0, strip_height, written.width(), written.height() - strip_height).abs().max(), 0.0)
            << "the padding below the strip";
    }
}

// One ffmpeg run takes every frame of a strip, the last frame's fallbacks
// included, after one ffprobe run that reads the duration and the size: a
// video with a frame at every time, one without a frame at its last time, one
// whose picture ends 0.6 s before its sound, and a turned one.
TEST_F(FrameStripTest, AStripDecodesTheVideoOnce) {
    const auto counting = [&](const char* program) {
        const auto wrapper = folder_ / program;
        std::ofstream(wrapper) << "#!/bin/sh\necho run >> \"$0.runs\"\nexec /usr/bin/" << program << " \"$@\"\n";
        fs::permissions(wrapper, fs::perms::owner_all);
        return wrapper;
    };
    const fs::path ffmpeg = counting("ffmpeg");
    const fs::path ffprobe = counting("ffprobe");
    MediaTools counted{[&](std::string_view program) -> Result<fs::path> { return program == "ffmpeg" ? ffmpeg : ffprobe; },
                       [] { return ok(); }};
    const auto runs_of = [](const fs::path& wrapper) {
        std::ifstream runs(wrapper.string() + ".runs");
        return std::count(std::istreambuf_iterator<char>(runs), std::istreambuf_iterator<char>(), '\n');
    };
    make_video(folder_ / "clip.mp4", {320, 240, 3.2, false, 30});
    make_video(folder_ / "end-without-frame.mp4", {320, 240, 2.0, false});
    make_video_with_longer_sound(folder_ / "longer-sound.mp4");
    make_rotated_copy(folder_ / "clip.mp4", folder_ / "turned.mp4");
    for (const char* name : {"clip.mp4", "end-without-frame.mp4", "longer-sound.mp4", "turned.mp4"}) {
        SCOPED_TRACE(name);
        for (const auto& wrapper : {ffmpeg, ffprobe}) fs::remove(wrapper.string() + ".runs");
        auto strip = build_video_frame_strip_png_blocking(counted, (folder_ / name).string(), (folder_ / "out").string());
        ASSERT_TRUE(strip) << strip.message();
        EXPECT_EQ(runs_of(ffmpeg), 1);
        EXPECT_EQ(runs_of(ffprobe), 1);
    }
}

// The strip composed while ffmpeg decodes must be the file that composing the
// frames' files afterwards writes, byte for byte, whatever the frames' pixel
// format (each reaches the cells through its own conversion): 8-bit colour
// with and without a frame at the last time, the offsets from the end, a
// strip padded below and one padded at both sides, 10-bit, alpha blended onto
// black, grey.
TEST_F(FrameStripTest, ComposingWhileDecodingWritesTheBytesOfComposingTheFilesAfterwards) {
    const std::string alpha_source =
        "testsrc=size=320x240:rate=25:duration=2.4,format=rgba,"
        "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='mod(X+N*9,256)'";
    struct Case {
        std::string name;
        std::vector<std::string> arguments;  // none: a counting video
        testing::VideoSpec spec{};
        bool rotated = false;
        double sound_seconds = 0;
    };
    const Case cases[] = {
        {"every-time.mp4", {}, {320, 240, 3.2, true, 30}},
        {"end-without-frame.mp4", {}, {320, 240, 2.0, false}},
        {"longer-sound.mp4", {}, {320, 240, 2.8, false}, false, 3.4},
        {"turned.mp4", {}, {320, 240, 2.5, false}, true},
        {"ten-bit.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=2.2", "-c:v", "libx264", "-pix_fmt", "yuv420p10le"}},
        {"alpha.mov", {"-f", "lavfi", "-i", alpha_source, "-c:v", "png", "-pix_fmt", "rgba"}},
        {"grey.mkv", {"-f", "lavfi", "-i", "testsrc=size=240x240:rate=25:duration=2.2", "-c:v", "ffv1", "-pix_fmt", "gray"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path video = folder_ / c.name;
        if (c.arguments.empty()) {
            make_counting_video(video, c.spec, c.sound_seconds);
        } else {
            auto arguments = c.arguments;
            arguments.push_back(video.string());
            testing::run_ffmpeg(arguments);
        }
        if (c.rotated) {
            make_rotated_copy(video, folder_ / ("turned-" + c.name));
            video = folder_ / ("turned-" + c.name);
        }
        StripRoad taken = StripRoad::FromFiles;
        auto streamed = build_video_frame_strip_png_blocking(tools_, video.string(), (folder_ / "streamed").string(),
                                                             StripRoad::WhileDecoding, taken);
        ASSERT_TRUE(streamed) << streamed.message();
        EXPECT_EQ(taken, StripRoad::WhileDecoding) << "the pass went as its files say";
        auto from_files = build_video_frame_strip_png_blocking(tools_, video.string(), (folder_ / "files").string(),
                                                               StripRoad::FromFiles, taken);
        ASSERT_TRUE(from_files) << from_files.message();
        EXPECT_EQ(taken, StripRoad::FromFiles);
        const std::string expected = testing::file_contents(from_files->composite_absolute_path);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(testing::file_contents(streamed->composite_absolute_path) == expected) << "the same bytes";
        EXPECT_EQ(names_in(folder_ / "streamed" / ".tmp").size(), 1u) << "the strip alone: no frames, no half-written file";
        fs::remove_all(folder_ / "streamed");
        fs::remove_all(folder_ / "files");
    }
}

// A pass that leaves a cell of the strip without a frame (the picture ends
// seconds before the sound) is the files' to handle: the same refusal, and
// no strip begun while decoding is left behind.
TEST_F(FrameStripTest, APassWithCellsLeftEmptyGoesTheFilesWay) {
    const auto video = folder_ / "short-picture.mp4";
    make_counting_video(video, {320, 240, 2.2, false}, 6.5);
    StripRoad taken = StripRoad::WhileDecoding;
    auto strip = build_video_frame_strip_png_blocking(tools_, video.string(), (folder_ / "out").string(),
                                                      StripRoad::WhileDecoding, taken);
    ASSERT_FALSE(strip);
    EXPECT_EQ(taken, StripRoad::FromFiles);
    EXPECT_TRUE(strip.message().starts_with("ffmpeg 未生成抽帧文件（t=2.500s）：")) << strip.message();
    for (const auto& name : names_in(folder_ / "out" / ".tmp"))
        EXPECT_TRUE(name.starts_with(".strip_frames_")) << name << ": only the frames' folder the refusal leaves";
}

// An image written again after it was told (here the pass's first image,
// overwritten by its last once ffmpeg is done) makes what was composed while
// decoding stale: the strip is the one the files give.
TEST_F(FrameStripTest, AnImageWrittenAgainAfterItWasToldGoesTheFilesWay) {
    const auto video = folder_ / "clip.mp4";
    make_counting_video(video, {320, 240, 2.5, false});
    const auto rewriting = folder_ / "ffmpeg";
    std::ofstream(rewriting) << "#!/bin/sh\n/usr/bin/ffmpeg \"$@\" || exit $?\n"
                                "for argument in \"$@\"; do last=\"$argument\"; done\n"
                                "case \"$last\" in *fitted_%d.png) folder=$(dirname \"$last\")\n"
                                "  images=$(cd \"$folder\" && ls fitted_*.png | sort -t_ -k2 -n)\n"
                                "  cp \"$folder/$(echo \"$images\" | tail -n 1)\" \"$folder/$(echo \"$images\" | head -n 1)\";;\n"
                                "esac\n";
    fs::permissions(rewriting, fs::perms::owner_all);
    MediaTools tools{[&](std::string_view program) -> Result<fs::path> {
                         return program == "ffmpeg" ? rewriting : fs::path("/usr/bin/ffprobe");
                     },
                     [] { return ok(); }};
    StripRoad taken = StripRoad::WhileDecoding;
    auto streamed = build_video_frame_strip_png_blocking(tools, video.string(), (folder_ / "streamed").string(),
                                                         StripRoad::WhileDecoding, taken);
    ASSERT_TRUE(streamed) << streamed.message();
    EXPECT_EQ(taken, StripRoad::FromFiles);
    auto from_files = build_video_frame_strip_png_blocking(tools, video.string(), (folder_ / "files").string(),
                                                           StripRoad::FromFiles, taken);
    ASSERT_TRUE(from_files) << from_files.message();
    EXPECT_TRUE(testing::file_contents(streamed->composite_absolute_path) ==
                testing::file_contents(from_files->composite_absolute_path));
    EXPECT_EQ(names_in(folder_ / "streamed" / ".tmp").size(), 1u) << "nothing left of the strip begun while decoding";
}

TEST_F(FrameStripTest, FrameStripRefusals) {
    const auto one_second = folder_ / "one.mp4";
    make_video(one_second, {160, 120, 1.0, false});
    EXPECT_EQ(build_video_frame_strip_png_blocking(tools_, one_second.string(), "0").message(),
              "视频时长须在 2～15 秒之间（当前约 1.00 秒），任务未创建。");
    EXPECT_EQ(build_video_frame_strip_png_blocking(tools_, " ", "0").message(), "视频路径不能为空。");
    EXPECT_EQ(build_video_frame_strip_png_blocking(tools_, (folder_ / "no.mp4").string(), "0").message(), "源视频不存在或不可读取。");
    MediaTools not_ready{testing::debian_media_tools().resolve, [] { return Status(Error{"未找到内置 ffmpeg。"}); }};
    EXPECT_EQ(build_video_frame_strip_png_blocking(not_ready, one_second.string(), "0").message(), "未找到内置 ffmpeg。");
    EXPECT_FALSE(fs::exists(folder_ / ".tmp"));
}

}  // namespace
}  // namespace vantro::core::media
