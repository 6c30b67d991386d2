#include "core/media/frame_strip.h"

#include <fstream>

#include <gtest/gtest.h>

#include "infra/json/record.h"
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

TEST_F(FrameStripTest, FrameStripOfASquareVideo) {
    const auto video = folder_ / "square.mp4";
    make_video(video, {720, 720, 2.0, false});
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
