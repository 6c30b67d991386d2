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

// Taking the frames in one pass must not change a pixel of the strip. A 2.0 s
// video has no frame at its last time (2.000) and goes through the last
// frame's fallbacks; the others take every frame at its own time.
TEST_F(FrameStripTest, OnePassGivesTheSamePixelsAsOneGrabPerFrame) {
    struct Case {
        std::string name;
        testing::VideoSpec spec;
        bool rotated = false;
    };
    const Case cases[] = {
        {"end-without-frame.mp4", {320, 240, 2.0, false}},
        {"odd-length.mp4", {320, 240, 3.2, true, 30}},
        {"turned.mp4", {320, 240, 2.5, false}, true},
        {"clip.webm", {240, 320, 2.5, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path video = folder_ / c.name;
        make_video(video, c.spec);
        if (c.rotated) {
            make_rotated_copy(video, folder_ / ("turned-" + c.name));
            video = folder_ / ("turned-" + c.name);
        }
        auto strip = build_video_frame_strip_png_blocking(tools_, video.string(), (folder_ / "out").string());
        ASSERT_TRUE(strip) << strip.message();

        const fs::path grabs = folder_ / ("grabs-" + c.name);
        fs::create_directory(grabs);
        auto expected = compose_frame_strip(frames_one_by_one(video, grabs, strip->duration_sec), strip->grid_cols,
                                            strip->cell_width, strip->cell_height);
        ASSERT_TRUE(expected) << expected.message();
        const vips::VImage landed = image::to_rgba8(pad_strip_to_square(*expected));
        const vips::VImage written = vips::VImage::new_from_file(strip->composite_absolute_path.c_str());
        ASSERT_EQ(std::make_pair(written.width(), written.height()), std::make_pair(landed.width(), landed.height()));
        ASSERT_EQ(written.bands(), landed.bands());
        EXPECT_EQ((written - landed).abs().max(), 0.0) << "every pixel as the one-grab-per-frame strip had it";
    }
}

// One ffmpeg run takes every frame of a strip whose frames all exist.
TEST_F(FrameStripTest, AStripDecodesTheVideoOnce) {
    const auto video = folder_ / "clip.mp4";
    make_video(video, {320, 240, 3.2, false, 30});
    const auto wrapper = folder_ / "ffmpeg";
    std::ofstream(wrapper) << "#!/bin/sh\necho run >> \"$0.runs\"\nexec /usr/bin/ffmpeg \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    MediaTools counted{[&](std::string_view program) -> Result<fs::path> {
                           return program == "ffmpeg" ? wrapper : fs::path("/usr/bin/ffprobe");
                       },
                       [] { return ok(); }};
    auto strip = build_video_frame_strip_png_blocking(counted, video.string(), (folder_ / "out").string());
    ASSERT_TRUE(strip) << strip.message();
    std::ifstream runs(wrapper.string() + ".runs");
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(runs), std::istreambuf_iterator<char>(), '\n'), 1);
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
