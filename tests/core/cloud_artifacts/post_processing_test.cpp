/*
 * Exercises the steps that turn a downloaded cloud result into its final picture or video. A
 * square pad record is read from the task, and with the expected size it drives the crop and
 * resize; separate tests cover stitching pictures into one column and adding a reference video's
 * sound. The image tests compare sizes and sample pixels of generated solid colours, so a wrong
 * offset shows up as a wrong colour. The video tests probe the staged file and check which files
 * the folder holds afterwards.
 */
#include "core/cloud_artifacts/post_processing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/staged_file.h"
#include "core/cloud_artifacts/cloud_artifacts_fixture.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"
#include "support/temp_folder.h"

namespace vantro::core::cloud_artifacts {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using vantro::testing::LogCapture;
using vantro::testing::make_video;
using vantro::testing::solid_image;
using vantro::testing::TempFolder;
using vantro::testing::VideoSpec;
using task::JsonValue;
using vips::VImage;

// The fixed id reappears in the warning text that the resize test expects.
task::Task task_of(std::string product_type, JsonValue input) {
    task::Task task;
    task.id = "task-pp";
    task.product_type = std::move(product_type);
    task.input = std::move(input);
    return task;
}

// The numbers fit together: (1024 - 600) / 2 = 212 rows of padding above and below. With pad_x 0
// the 800 columns start at the left edge, which leaves 224 padded columns on the right.
JsonValue pad_json(bool applied = true) {
    return {{"applied", applied}, {"original_width", 800}, {"original_height", 600},
            {"pad_x", 0},         {"pad_y", 212},          {"square_size", 1024}};
}

// The band count is asserted first, because the loop indexes actual by the expected bands and
// would read past its end on a shorter pixel. A failed assert leaves this helper but not the
// calling test.
void expect_pixel(const VImage& image, int x, int y, const std::vector<double>& expected, double tolerance = 2) {
    const auto actual = image.getpoint(x, y);
    ASSERT_EQ(actual.size(), expected.size()) << x << "," << y;
    for (std::size_t band = 0; band < expected.size(); ++band)
        EXPECT_NEAR(actual[band], expected[band], tolerance) << x << "," << y << " band " << band;
}

TEST(ReadSquarePad, OnlyTheFourProductsAndWholeRecords) {
    // The positional order is original width, original height, pad_x, pad_y, square size, applied.
    const SquarePad full{800, 600, 0, 212, 1024, true};
    struct Case {
        std::string product_type;
        JsonValue square_pad;
        std::optional<SquarePad> expected;
    };
    // The three sizes must be positive JSON integers in range, so 0, 512.0, "8" and 4294967296 (2
    // to the 32nd) each void the record. The other fields are lenient: a missing or non-boolean
    // applied reads as true, and a missing, negative or fractional pad reads as 0.
    const std::vector<Case> cases{
        {"cloud.content_erase", pad_json(), full},
        {"cloud.content_replace", pad_json(), full},
        {"cloud.batch_color_replace", pad_json(false), SquarePad{800, 600, 0, 212, 1024, false}},
        {"cloud.batch_variant_replace", {{"original_width", 8}, {"original_height", 6}, {"square_size", 8}},
         SquarePad{8, 6, 0, 0, 8, true}},
        {"cloud.content_erase",
         {{"original_width", 8}, {"original_height", 6}, {"square_size", 8}, {"applied", "no"}, {"pad_x", -3},
          {"pad_y", 1.5}},
         SquarePad{8, 6, 0, 0, 8, true}},
        {"cloud.product_set", pad_json(), std::nullopt},
        {"cloud.content_erase", {{"original_width", 8}, {"original_height", 6}, {"square_size", 0}}, std::nullopt},
        {"cloud.content_erase", {{"original_width", 8}, {"original_height", 6}}, std::nullopt},
        {"cloud.content_erase", {{"original_width", 512.0}, {"original_height", 6}, {"square_size", 8}}, std::nullopt},
        {"cloud.content_erase", {{"original_width", 4294967296}, {"original_height", 6}, {"square_size", 8}},
         std::nullopt},
        {"cloud.content_erase", {{"original_width", "8"}, {"original_height", 6}, {"square_size", 8}}, std::nullopt},
        {"cloud.content_erase", JsonValue::array(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_square_pad(task_of(c.product_type, {{"square_pad", c.square_pad}})), c.expected)
            << c.product_type << " " << c.square_pad.dump();
}

TEST(CutBackAndResize, SquarePadCropThenExactResize) {
    vantro::testing::require_vips();
    // Red where the merchant's picture lay inside the square, black padding around it.
    const VImage padded = solid_image(1024, 1024, {0, 0, 0}).insert(solid_image(800, 600, {255, 0, 0}), 0, 212);
    const auto pad = read_square_pad(task_of("cloud.content_erase", {{"square_pad", pad_json()}}));
    const auto unapplied = read_square_pad(task_of("cloud.content_erase", {{"square_pad", pad_json(false)}}));
    // An empty pad would silently turn the crop cases into cases without a pad, so the test stops
    // here if either record was not read.
    ASSERT_TRUE(pad && unapplied);
    const ImageSize expected{800, 600};
    struct Case {
        std::string name;
        VImage result;
        std::optional<SquarePad> pad;
        std::optional<ImageSize> expected;
        int width, height;
        bool warns;
    };
    // The second row is 2048 × 2040, close enough to a square to be brought to 1024 × 1024 before
    // the crop. The third has an aspect of 2.0 against the expected 1.33, so it keeps its size and
    // warns. The fourth, 1600 × 1200, has the matching aspect and is simply halved.
    const std::vector<Case> cases{
        {"cropped, nothing left to resize", padded, pad, expected, 800, 600, false},
        {"near-square resized to the square first", padded.resize(2.0, VImage::option()->set("vscale", 2040.0 / 1024)),
         pad, expected, 800, 600, false},
        {"too small to crop, aspect off", solid_image(1000, 500, {255, 0, 0}), pad, expected, 1000, 500, true},
        {"not applied: no crop, still resized", solid_image(1600, 1200, {255, 0, 0}), unapplied, expected, 800, 600, false},
        {"no square pad, no expected size", solid_image(640, 480, {255, 0, 0}), std::nullopt, std::nullopt, 640, 480, false},
    };
    for (const auto& c : cases) {
        // Created anew for each row, so that a warning from one row cannot count against the next.
        LogCapture log;
        const VImage out = cut_back_and_resize(c.result, task_of("cloud.content_erase", {}), c.pad, c.expected);
        EXPECT_EQ(out.width(), c.width) << c.name;
        EXPECT_EQ(out.height(), c.height) << c.name;
        // Inside the picture, clear of the edges a resize softens.
        expect_pixel(out, 8, 8, {255, 0, 0});
        // This mirrors the first sample, 8 pixels in from the last column and row. In the cropped
        // rows a window shifted vertically by more than 8 rows would put one of the two samples on
        // black padding.
        expect_pixel(out, out.width() - 9, out.height() - 9, {255, 0, 0});
        if (c.warns) {
            EXPECT_THAT(log.messages(), ElementsAre("skip resize_exact for task task-pp due to aspect mismatch: "
                                                    "actual=1000x500, expected=800x600"))
                << c.name;
        } else {
            EXPECT_TRUE(log.messages().empty()) << c.name;
        }
    }
}

TEST(ExpectedSize, SquarePadElseTheSourceImageHeader) {
    TempFolder folder;
    // The two files differ in size, so the returned size tells which one was read.
    vantro::testing::write_png(folder / "source.png", 400, 300, {1, 2, 3});
    vantro::testing::write_png(folder / "image.png", 40, 30, {1, 2, 3});
    const auto pad = read_square_pad(task_of("cloud.content_erase", {{"square_pad", pad_json(false)}}));
    // The pad's original size counts even though this pad was not applied.
    EXPECT_EQ(expected_size(task_of("cloud.content_erase", {}), pad), (ImageSize{800, 600}));
    // The leading space must be trimmed for the file to be found, and source_image wins over
    // image.
    EXPECT_EQ(expected_size(task_of("cloud.content_erase", {{"source_image", " " + (folder / "source.png").string()},
                                                            {"image", (folder / "image.png").string()}}),
                            std::nullopt),
              (ImageSize{400, 300}));
    // A source_image that cannot be read is passed over in favour of image, not reported as a
    // failure.
    EXPECT_EQ(expected_size(task_of("cloud.content_erase", {{"source_image", (folder / "missing.png").string()},
                                                            {"image", (folder / "image.png").string()}}),
                            std::nullopt),
              (ImageSize{40, 30}));
    // This product gets no expected size although its image is readable.
    EXPECT_EQ(expected_size(task_of("cloud.product_set", {{"image", (folder / "image.png").string()}}), std::nullopt),
              std::nullopt);
}

TEST(StitchVertically, WidestWidthTopToBottomAsRgba) {
    vantro::testing::require_vips();
    // The widest picture sets the width at 1000. The first is scaled to 1200 × 1000 / 800 = 1500
    // rows, so red fills rows 0 to 1499, blue 1500 to 2499 and the transparent strip 2500 to 2502.
    auto stitched = stitch_vertically({solid_image(800, 1200, {255, 0, 0}), solid_image(1000, 1000, {0, 0, 255}),
                                       solid_image(1000, 3, {0, 255, 0, 0})});
    ASSERT_TRUE(stitched) << stitched.message();
    EXPECT_EQ(stitched->width(), 1000);
    EXPECT_EQ(stitched->height(), 1500 + 1000 + 3);
    EXPECT_EQ(stitched->bands(), 4);
    EXPECT_EQ(stitched->format(), VIPS_FORMAT_UCHAR);
    expect_pixel(*stitched, 0, 0, {255, 0, 0, 255});
    expect_pixel(*stitched, 999, 1499, {255, 0, 0, 255});
    expect_pixel(*stitched, 0, 1500, {0, 0, 255, 255});
    expect_pixel(*stitched, 999, 2499, {0, 0, 255, 255});
    // The strip already has the full width and is not scaled, so its colour and zero alpha must
    // survive exactly, hence the tolerance of 0.
    expect_pixel(*stitched, 500, 2501, {0, 255, 0, 0}, 0);

    // Integer arithmetic: 3 × 1 / 2 is 1 row, and never less than 1.
    auto narrow = stitch_vertically({solid_image(3, 1, {9, 9, 9}), solid_image(2, 1, {7, 7, 7}), solid_image(1, 1, {5, 5, 5})});
    ASSERT_TRUE(narrow) << narrow.message();
    EXPECT_EQ(narrow->width(), 3);
    // The 1 × 1 picture grows to 3 × 3 and adds the last 3 rows.
    EXPECT_EQ(narrow->height(), 1 + 1 + 3);
}

// Adds nothing to VideoTest, which supplies folder_ and tools_; it gives these tests a suite name
// of their own.
class ReferenceAudioMix : public vantro::testing::VideoTest {};

TEST_F(ReferenceAudioMix, TheReferenceSoundJoinsTheCopiedPicture) {
    const auto downloaded = folder_ / "downloaded.mp4";
    const auto reference = folder_ / "reference.mp4";
    // The inputs differ in size, length and sound, so the probes below can tell which file each
    // property came from.
    make_video(downloaded, VideoSpec{160, 120, 1.0, false});
    make_video(reference, VideoSpec{64, 48, 3.0, true});

    // The result has two layers: the outer one reports failure, the inner one is empty when there
    // was no sound to add. The second argument is the final path, from which the staged file takes
    // its folder and part of its name.
    auto mixed = mix_reference_audio(downloaded, folder_ / "poster_1.mp4", reference.string());
    ASSERT_TRUE(mixed) << mixed.message();
    ASSERT_TRUE(mixed->has_value());
    const fs::path staged = (*mixed)->path();
    EXPECT_EQ(staged.parent_path(), folder_.path());
    EXPECT_NE(staged.filename().string().find("poster_1.tmp_mux.mp4"), std::string::npos) << staged;
    EXPECT_TRUE(vantro::testing::must(media::probe_has_audio(tools_, staged)));
    EXPECT_EQ(vantro::testing::must(media::probe_video_size(tools_, staged)), (media::VideoSize{160, 120}));
    // The limit lies between the 1 second picture and the 3 second reference, with some room for
    // the encoder's rounding.
    EXPECT_LT(vantro::testing::must(media::probe_duration_seconds(tools_, staged)), 1.5) << "as long as the shorter";
}

TEST_F(ReferenceAudioMix, ASilentReferenceLeavesTheVideoAndAMissingOneFails) {
    const auto downloaded = folder_ / "downloaded.mp4";
    const auto silent = folder_ / "silent.mp4";
    make_video(downloaded, VideoSpec{160, 120, 1.0, false});
    make_video(silent, VideoSpec{64, 48, 1.0, false});

    auto unchanged = mix_reference_audio(downloaded, folder_ / "out.mp4", silent.string());
    ASSERT_TRUE(unchanged) << unchanged.message();
    // Success with an empty inner value tells the caller to go on with the downloaded file.
    EXPECT_FALSE(unchanged->has_value());

    const std::string missing = (folder_ / "gone.mp4").string();
    auto failed = mix_reference_audio(downloaded, folder_ / "out.mp4", missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.message(), "原参考视频不存在: " + missing);

    // Not a video: ffprobe answers with an error exit.
    ASSERT_TRUE(platform::write_file_replacing(folder_ / "notes.mp4", "plain text"));
    auto unreadable = mix_reference_audio(downloaded, folder_ / "out.mp4", (folder_ / "notes.mp4").string());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.message(), "无法检测参考视频音轨。");
    // Checked after the three calls: the inputs are still there and no out.mp4 has appeared.
    EXPECT_EQ(vantro::testing::file_names(folder_.path()),
              (std::vector<std::string>{"downloaded.mp4", "notes.mp4", "silent.mp4"}));
}

}  // namespace
}  // namespace vantro::core::cloud_artifacts
