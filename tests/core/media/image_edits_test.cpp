/*
 * Checks the image edits against real files: every test that reads or writes images makes small
 * solid-colour sources in a temporary folder of its own, runs one operation on them, and reads
 * size and pixels back from the file that was written. Two pure rules, the square padding and the
 * scaled height, are pinned with numbers first, and the file tests for padding and merging then
 * rely on the same arithmetic. Refusals are compared by their exact message or its fixed prefix,
 * mostly followed by a look at the disk to see that no output stayed behind.
 */
#include "core/media/image_edits.h"

#include <fstream>

#include <gtest/gtest.h>

#include "infra/json/record.h"
#include "support/file_contents.h"
#include "support/media_fixtures.h"
#include "support/temp_folder.h"

namespace vantro::core::media {
namespace {

namespace fs = std::filesystem;
using testing::image_size;
using testing::pixel_at;
using testing::names_in;
using testing::TempFolder;
using testing::write_solid_image;

// Compares band by band, so the number of bands is part of the expectation: three expected values
// also assert that the pixel has no alpha. The tolerance is 0 where the values must survive
// exactly and a few levels where JPEG compression or scaling may shift them.
void expect_pixel_near(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance,
                       const std::string& where) {
    // The size check must come first and stop the helper, since the loop indexes `actual` by the
    // expected length. It ends only this helper; the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size()) << where;
    for (std::size_t band = 0; band < expected.size(); ++band)
        EXPECT_NEAR(actual[band], expected[band], tolerance) << where << " band " << band;
}

TEST(SquarePadTest, RecordAndRule) {
    // The odd gap shows the rounding: 300 - 201 = 99 rows are missing, 49 go above and the
    // remaining 50 below. `padY` holds only the leading part, so the trailing part has to be
    // derived from the square size.
    EXPECT_EQ(square_pad_for(300, 201), (SquarePad{300, 201, 0, 49, 300, true}));
    EXPECT_EQ(square_pad_for(201, 300), (SquarePad{201, 300, 49, 0, 300, true}));
    EXPECT_EQ(square_pad_for(64, 64), (SquarePad{64, 64, 0, 0, 64, false}));
    // Zero sides are raised to 1, which keeps the square size above zero and counts as already
    // square.
    EXPECT_EQ(square_pad_for(0, 0), (SquarePad{1, 1, 0, 0, 1, false}));
    // The whole text is compared, so key names, key order and number formatting are all fixed by
    // this line.
    EXPECT_EQ(infra::json::write_text(BrushEditSquareAssets{"a.png", "m.jpg", square_pad_for(300, 201)}),
              R"({"paddedImagePath":"a.png","paddedMaskPath":"m.jpg","squarePad":)"
              R"({"originalWidth":300,"originalHeight":201,"padX":0,"padY":49,"squareSize":300,"applied":true}})");
}

TEST(ScaledHeightTest, RoundsHalvesAwayFromZero) {
    struct Case {
        std::uint64_t width, height;
        std::uint32_t target;
        std::uint64_t scaled;
    };
    // The height is height × target / width, kept between 1 and the 32-bit maximum. 1 × 2 / 4 =
    // 0.5 gives 1 and 3 × 2 / 4 = 1.5 gives 2; 1 × 1 / 1000 would round to 0 but is raised to 1;
    // 5000000000 is cut to 4294967295.
    const Case cases[] = {{300, 200, 150, 100}, {3, 1, 2, 1}, {4, 1, 2, 1}, {4, 3, 2, 2}, {1000, 1, 1, 1}, {1, 5000000000, 1, 4294967295}};
    for (const auto& c : cases) EXPECT_EQ(scaled_height(c.width, c.height, c.target), c.scaled) << c.width << "x" << c.height;
}

TEST(CropImageFileTest, CutsBackToTheImageAndKeepsAlpha) {
    TempFolder folder;
    const auto source = folder / "source.png";
    write_solid_image(source, 100, 80, {10, 20, 30, 128});
    const auto output = folder / "out/deeper/crop.png";
    // From (90, 70) only 10 columns and 10 rows of the 100 × 80 source remain, so the 50 × 50
    // request shrinks instead of failing. The same call covers spaces around the source path and
    // output folders that do not exist yet.
    ASSERT_TRUE(crop_image_file("  " + source.string() + " ", output.string(), 90, 70, 50, 50));
    EXPECT_EQ(image_size(output), std::make_pair(10, 10));
    expect_pixel_near(pixel_at(output, 5, 5), {10, 20, 30, 128}, 0, "alpha kept, not flattened");

    // Written exactly at the output path, replacing what was there.
    ASSERT_TRUE(crop_image_file(source.string(), output.string(), 0, 0, 3, 4));
    EXPECT_EQ(image_size(output), std::make_pair(3, 4));
    // The listing proves two things at once: no temporary file remains, and a second crop does not
    // move on to a numbered name as a merge does.
    EXPECT_EQ(names_in(output.parent_path()), std::vector<std::string>{"crop.png"});

    // A start equal to the side is already outside, because the last valid column is 99 and the
    // last valid row is 79. Only the size is cut back, never the start.
    EXPECT_EQ(crop_image_file(source.string(), output.string(), 100, 0, 5, 5).message(), "裁剪起点超出图片范围。");
    EXPECT_EQ(crop_image_file(source.string(), output.string(), 0, 80, 5, 5).message(), "裁剪起点超出图片范围。");
    EXPECT_EQ(crop_image_file(source.string(), output.string(), 0, 0, 0, 5).message(), "裁剪尺寸无效。");
    EXPECT_EQ(crop_image_file("", output.string(), 0, 0, 1, 1).message(), "图片路径不能为空。");
    EXPECT_EQ(crop_image_file((folder / "missing.png").string(), output.string(), 0, 0, 1, 1).message(),
              "源图片不存在或不可读取。");
    // A folder exists on disk but is no readable image, so it gets the same text as a missing
    // file.
    EXPECT_EQ(crop_image_file(folder.path().string(), output.string(), 0, 0, 1, 1).message(), "源图片不存在或不可读取。");
    auto to_jpeg = crop_image_file(source.string(), (folder / "crop.jpg").string(), 0, 0, 5, 5);
    EXPECT_EQ(to_jpeg.message(), "保存裁剪图片失败: the JPEG format cannot hold an alpha channel");
    EXPECT_FALSE(fs::exists(folder / "crop.jpg"));
}

TEST(CropImageFileTest, BadSourcesGetTheReadText) {
    TempFolder folder;
    std::ofstream(folder / "empty.png");
    std::ofstream(folder / "text.png") << "not an image at all";
    write_solid_image(folder / "real.png", 8, 8, {1, 2, 3});
    fs::copy_file(folder / "real.png", folder / "wrong.jpg");
    fs::copy_file(folder / "real.png", folder / "noext");
    // The last two names hold the very bytes of `real.png`, a valid PNG, so only the extension can
    // be what gets them refused: it must be there and must match the content.
    for (const char* name : {"empty.png", "text.png", "wrong.jpg", "noext"}) {
        auto cropped = crop_image_file((folder / name).string(), (folder / "out.png").string(), 0, 0, 1, 1);
        EXPECT_TRUE(cropped.message().starts_with("读取源图片失败: ")) << name << ": " << cropped.message();
    }
    EXPECT_FALSE(fs::exists(folder / "out.png"));
}

TEST(CropImageFileTest, AHugeImageIsRefusedBeforeItIsDecoded) {
    TempFolder folder;
    const auto huge = folder / "huge.png";
    // The next statement calls libvips directly rather than through the code under test, and the
    // library has to be ready by then.
    testing::require_vips();
    // 30000 × 30000 of black compresses to a few MB; decoded it would be 2.7 GB.
    vips::VImage::black(30000, 30000).cast(VIPS_FORMAT_UCHAR).pngsave(huge.c_str(), vips::VImage::option()->set("compression", 1));
    // The crop itself is tiny; the refusal depends on the size of the whole source, not on the
    // part asked for.
    auto cropped = crop_image_file(huge.string(), (folder / "out.png").string(), 0, 0, 10, 10);
    EXPECT_TRUE(cropped.message().starts_with("读取源图片失败: ")) << cropped.message();
    // The prefix alone is shared with every other read failure, so the number is looked for to
    // show that the size limit was the cause.
    EXPECT_NE(cropped.message().find("536870912"), std::string::npos) << cropped.message();
}

TEST(MergeImagesTest, StacksScaledImagesTopToBottom) {
    TempFolder folder;
    write_solid_image(folder / "red.png", 300, 200, {255, 0, 0});
    write_solid_image(folder / "grey.jpg", 600, 300, {128, 128, 128});
    write_solid_image(folder / "clear.png", 150, 50, {0, 255, 0, 0});
    const std::vector<std::string> sources{(folder / "red.png").string(), " " + (folder / "grey.jpg").string(),
                                           (folder / "clear.png").string()};
    // At width 150 the heights become 200 × 150 / 300 = 100, 300 × 150 / 600 = 75 and 50
    // unchanged, 225 in total. The samples below fall in rows 0-99, 100-174 and 175-224.
    auto written = merge_image_files_vertical_blocking(sources, (folder / "out/图片拼合.png").string(), 150);
    ASSERT_TRUE(written) << written.message();
    EXPECT_EQ(*written, (folder / "out/图片拼合.png").string());
    EXPECT_EQ(image_size(*written), std::make_pair(150, 100 + 75 + 50));
    // The source has no alpha; in the merged image, which has one, it must come out fully opaque.
    expect_pixel_near(pixel_at(*written, 75, 50), {255, 0, 0, 255}, 1, "first image at the top");
    expect_pixel_near(pixel_at(*written, 75, 100 + 37), {128, 128, 128, 255}, 2, "second below it");
    // Green under zero alpha would be lost by any blending, so finding it again shows that the
    // pixels were copied.
    expect_pixel_near(pixel_at(*written, 75, 200), {0, 255, 0, 0}, 0, "transparent pixels stay as in the source");

    // An existing output is not replaced: the next free name is written.
    auto again = merge_image_files_vertical_blocking(sources, (folder / "out/图片拼合.png").string(), 150);
    ASSERT_TRUE(again) << again.message();
    // The number goes straight before the extension and starts at 2.
    EXPECT_EQ(*again, (folder / "out/图片拼合2.png").string());
}

TEST(MergeImagesTest, RefusalsAndAFailingThirdSourceWriteNothing) {
    TempFolder folder;
    write_solid_image(folder / "a.png", 10, 10, {1, 2, 3});
    const std::string a = (folder / "a.png").string();
    const std::string out = (folder / "out/merged.png").string();
    EXPECT_EQ(merge_image_files_vertical_blocking({}, out, 10).message(), "至少需要一张图片进行拼合。");
    EXPECT_EQ(merge_image_files_vertical_blocking(std::vector<std::string>{a}, out, 0).message(), "拼合宽度必须大于 0。");
    EXPECT_EQ(merge_image_files_vertical_blocking(std::vector<std::string>{a}, "  ", 10).message(), "输出路径不能为空。");
    const std::string missing = (folder / "missing.png").string();
    // Two good sources come first, so the failure arrives late in the list, and the message has to
    // name the one at fault.
    EXPECT_EQ(merge_image_files_vertical_blocking(std::vector<std::string>{a, a, missing}, out, 10).message(),
              "源图片不存在或不可读取：" + missing);
    std::ofstream(folder / "broken.png") << "garbage";
    EXPECT_TRUE(merge_image_files_vertical_blocking(std::vector<std::string>{a, a, (folder / "broken.png").string()}, out, 10)
                    .message()
                    .starts_with("读取源图片失败: "));
    // One pixel wide scaled to the widest possible: taller than any image can be.
    write_solid_image(folder / "tall.png", 1, 3, {0, 0, 0});
    // A 1 × 3 image at this width would need 6000000000 rows, more than 32 bits can count.
    EXPECT_EQ(merge_image_files_vertical_blocking(std::vector<std::string>{(folder / "tall.png").string()}, out, 2000000000)
                  .message(),
              "拼合图片过高，超出支持范围。");
    // One check for all the calls above: not even the output folder may be created by a refused
    // merge.
    EXPECT_FALSE(fs::exists(folder / "out"));
}

// The merchant's own file under the asked-for name is never written over nor
// removed: not when every numbered name is taken, not when the write fails.
TEST(MergeImagesTest, AFailureLeavesTheFilesItDidNotMakeAlone) {
    TempFolder folder;
    write_solid_image(folder / "a.png", 10, 10, {1, 2, 3});
    const std::vector<std::string> sources{(folder / "a.png").string()};
    const fs::path out = folder / "out";
    fs::create_directories(out);
    std::ofstream(out / "notes.txt") << "mine";
    std::ofstream(out / "m.png") << "mine too";
    // Takes every name from `m2.png` to `m100000.png`, the whole range the search for a free name
    // goes through.
    for (int number = 2; number <= 100000; ++number) std::ofstream(out / ("m" + std::to_string(number) + ".png"));
    // Kept so that a rewrite with identical content would show as well.
    const auto before = fs::last_write_time(out / "m.png");

    auto full = merge_image_files_vertical_blocking(sources, (out / "m.png").string(), 10);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.message(), "保存拼合图片失败: every numbered name beside " + (out / "m.png").string() + " is taken");
    EXPECT_EQ(testing::file_contents(out / "m.png"), "mine too");
    EXPECT_EQ(fs::last_write_time(out / "m.png"), before);

    // No encoder for the extension: the claimed name goes again, the taken one stays.
    auto unwritable = merge_image_files_vertical_blocking(sources, (out / "notes.txt").string(), 10);
    ASSERT_FALSE(unwritable);
    EXPECT_TRUE(unwritable.message().starts_with("保存拼合图片失败: ")) << unwritable.message();
    EXPECT_EQ(testing::file_contents(out / "notes.txt"), "mine");
    // `notes.txt` is taken, so the merge claims `notes2.txt`; after the failed write that claim
    // must be gone.
    EXPECT_FALSE(fs::exists(out / "notes2.txt"));
    // 1 `notes.txt`, 1 `m.png` and 99999 numbered files make 100001.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 100001) << "nothing left behind";
}

TEST(BrushEditSquareTest, PadsImageWhiteAndMaskBlack) {
    TempFolder folder;
    // Grey with alpha: the padded image is RGB, the alpha dropped unblended.
    write_solid_image(folder / "photo.png", 300, 201, {90, 10});
    // Wider than the photo's 300 columns but equally high, to show what happens to a mask that
    // does not fit.
    write_solid_image(folder / "mask.png", 400, 201, {255});
    auto assets = prepare_brush_edit_square_assets((folder / "photo.png").string(), (folder / "mask.png").string(),
                                                   (folder / "product").string());
    ASSERT_TRUE(assets) << assets.message();
    EXPECT_EQ(assets->square_pad, (SquarePad{300, 201, 0, 49, 300, true}));
    const fs::path image = assets->padded_image_path;
    const fs::path mask = assets->padded_mask_path;
    EXPECT_EQ(image.parent_path(), folder / "product/.tmp");
    EXPECT_TRUE(image.filename().string().starts_with("brush_sq_image_"));
    EXPECT_EQ(image.extension(), ".png");
    EXPECT_TRUE(mask.filename().string().starts_with("brush_sq_mask_"));
    EXPECT_EQ(mask.extension(), ".jpg");
    EXPECT_EQ(image_size(image), std::make_pair(300, 300));
    EXPECT_EQ(image_size(mask), std::make_pair(300, 300));
    expect_pixel_near(pixel_at(image, 150, 48), {255, 255, 255}, 0, "49 white rows above");
    // Blending grey 90 at alpha 10 onto white would give about 248, so 90 proves that alpha was
    // simply dropped.
    expect_pixel_near(pixel_at(image, 150, 49), {90, 90, 90}, 0, "the image from row 49");
    expect_pixel_near(pixel_at(image, 150, 249), {90, 90, 90}, 0, "down to row 249");
    expect_pixel_near(pixel_at(image, 150, 250), {255, 255, 255}, 0, "50 white rows below");
    expect_pixel_near(pixel_at(mask, 150, 20), {0, 0, 0}, 3, "mask padding is black");
    expect_pixel_near(pixel_at(mask, 280, 150), {255, 255, 255}, 3, "a wider mask is cut at the right edge");
}

TEST(BrushEditSquareTest, AnUpperCaseJpegExtensionGivesALowerCaseJpeg) {
    TempFolder folder;
    write_solid_image(folder / "photo.JPG", 64, 32, {200, 10, 10});
    write_solid_image(folder / "mask.png", 64, 32, {255});
    auto assets = prepare_brush_edit_square_assets((folder / "photo.JPG").string(), (folder / "mask.png").string(),
                                                   folder.path().string());
    ASSERT_TRUE(assets) << assets.message();
    EXPECT_EQ(fs::path(assets->padded_image_path).extension(), ".jpg");
    // 64 × 32 gets 16 rows above and below: row 2 lies in the padding, row 32 in the photo.
    expect_pixel_near(pixel_at(assets->padded_image_path, 32, 2), {255, 255, 255}, 4, "white padding");
    expect_pixel_near(pixel_at(assets->padded_image_path, 32, 32), {200, 10, 10}, 12, "the photo");
}

TEST(BrushEditSquareTest, SquareSourceIsReturnedAsItIs) {
    TempFolder folder;
    write_solid_image(folder / "sq.png", 64, 64, {1, 2, 3});
    write_solid_image(folder / "m.png", 10, 10, {0});
    auto assets = prepare_brush_edit_square_assets(" " + (folder / "sq.png").string(), (folder / "m.png").string(),
                                                   (folder / "out").string());
    ASSERT_TRUE(assets) << assets.message();
    // The path comes back without the leading space it was passed with.
    EXPECT_EQ(assets->padded_image_path, (folder / "sq.png").string());
    EXPECT_EQ(assets->padded_mask_path, (folder / "m.png").string());
    EXPECT_FALSE(assets->square_pad.applied);
    // The output folder is made even when nothing needs padding, but its `.tmp` is not.
    EXPECT_TRUE(fs::is_directory(folder / "out"));
    EXPECT_FALSE(fs::exists(folder / "out/.tmp"));

    EXPECT_EQ(prepare_brush_edit_square_assets("", "m", "o").message(), "图片或 mask 路径不能为空。");
    EXPECT_EQ(prepare_brush_edit_square_assets((folder / "sq.png").string(), (folder / "none.png").string(), "o").message(),
              "mask 图片不存在或不可读取。");
    std::ofstream(folder / "bad.png") << "x";
    // The photo is square and needs no padding, yet an undecodable mask is still refused, so the
    // shortcut does not skip reading it.
    EXPECT_TRUE(prepare_brush_edit_square_assets((folder / "sq.png").string(), (folder / "bad.png").string(),
                                                 (folder / "out").string())
                    .message()
                    .starts_with("读取 mask 失败: "));
}

TEST(BrushEditSquareTest, SameMillisecondCallsKeepEveryFile) {
    TempFolder folder;
    write_solid_image(folder / "wide.png", 40, 20, {9, 9, 9});
    write_solid_image(folder / "m.png", 40, 20, {0});
    std::vector<std::string> images;
    // Calls this close together can fall within one millisecond, where names built from the time
    // alone would collide and a later call would overwrite an earlier file.
    for (int call = 0; call < 3; ++call) {
        auto assets = prepare_brush_edit_square_assets((folder / "wide.png").string(), (folder / "m.png").string(),
                                                       folder.path().string());
        ASSERT_TRUE(assets) << assets.message();
        EXPECT_EQ(fs::path(assets->padded_image_path).extension(), ".png");
        images.push_back(assets->padded_image_path);
    }
    // `std::unique` only finds neighbouring duplicates, hence the sort; it returns the end when
    // all paths differ.
    std::sort(images.begin(), images.end());
    EXPECT_EQ(std::unique(images.begin(), images.end()), images.end());
}

}  // namespace
}  // namespace vantro::core::media
