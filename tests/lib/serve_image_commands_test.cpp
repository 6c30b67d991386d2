// The image commands of the canvas through the running application: real
// images made with libvips, the answers as the page reads them, and the
// files they leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "support/media_fixtures.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::lib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::image_size;
using testing::pixel_at;
using testing::ServeProcess;
using testing::names_in;
using testing::TempFolder;
using testing::write_solid_image;

// An RGB image whose left half (x < width / 2) is one colour and whose
// right half another, so a pixel tells which part of the source it came from.
void write_halves(const fs::path& path, int width, int height, std::vector<double> left, std::vector<double> right) {
    // Comes before the first image operation, which needs the library to be ready.
    testing::require_vips();
    // `xyz` makes an image whose pixels hold their own coordinates; band 0 is the x value.
    vips::VImage columns = vips::VImage::xyz(width, height)[0];
    // The comparison gives a mask that picks one of the two colours per pixel: with width 100,
    // columns 0 to 49 are left and 50 to 99 right. An odd width rounds down, so the right half
    // gets the extra column. The cast to bytes and the sRGB tag make the result an ordinary
    // picture for the file writers.
    vips::VImage image = (columns < width / 2)
                             .ifthenelse(left, right)
                             .cast(VIPS_FORMAT_UCHAR)
                             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    image.write_to_file(path.c_str());
}

// A PNG whose header claims 30000 × 30000 pixels over a few bytes of data:
// decoding it would take 2.7 GB, so it must be refused from its header.
void write_huge_png_header(const fs::path& path) {
    platform::ChildSpec spec;
    spec.program = "/usr/bin/python3";
    // The chunks get correct lengths and checksums, so the file is well-formed up to its pixel
    // data and the size is what stands out. The path is passed as an argument of its own, so its
    // quotes and spaces do not touch the script.
    spec.arguments = {"-c",
                      "import struct, sys, zlib\n"
                      "def chunk(kind, data):\n"
                      "    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))\n"
                      "header = struct.pack('>IIBBBBB', 30000, 30000, 8, 2, 0, 0, 0)\n"
                      "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', header) +\n"
                      "    chunk(b'IDAT', zlib.compress(b'\\0' * 1000)) + chunk(b'IEND', b''))\n",
                      path.string()};
    // Covers both a child that could not be started and one that ended with an error. Throwing
    // fails the test here, since a missing file would cause a different refusal later.
    auto run = platform::run_child(spec);
    if (!run || !run->status.success()) throw std::runtime_error("cannot write the huge PNG header");
}

// Compares band by band with an absolute tolerance. The callers use 0 where PNG keeps the values
// exactly and more where scaling or JPEG may shift them.
void expect_pixel_near(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance,
                       const std::string& where) {
    // The count is checked first: it catches an alpha band that was lost or added, and keeps the
    // index below within both vectors.
    ASSERT_EQ(actual.size(), expected.size()) << where;
    for (std::size_t band = 0; band < expected.size(); ++band)
        EXPECT_NEAR(actual[band], expected[band], tolerance) << where << " band " << band;
}

// A refusal: the exact text, or a text that starts with `prefix` when `exact` is false.
struct ImageRefusal {
    // Labels the case in the failure output, since the cases run in a loop.
    std::string name;
    json payload;
    std::string text;
    bool exact = true;
};

// One application for the whole suite; every test works in folders of its
// own whose names hold spaces, quotes and letters outside ASCII.
class ServeImageCommands : public ::testing::Test {
protected:
    // The folder is made first because the application is started with it as its home.
    static void SetUpTestSuite() {
        home_ = new TempFolder();
        serve_ = new ServeProcess(*home_);
    }
    // The application ends before its home folder is removed. The pointers are reset so that none
    // is left pointing at a deleted object.
    static void TearDownTestSuite() {
        delete serve_;
        delete home_;
        serve_ = nullptr;
        home_ = nullptr;
    }
    void SetUp() override { fs::create_directories(dir_); }

    // Returns the answer parsed, for tests that compare values and not spelling.
    static std::pair<int, json> run(const std::string& command, const json& payload) {
        return serve_->call_json(command, {{"payload", payload}});
    }
    // Returns the body as sent. The brush tests need this to check the order of the keys, which is
    // lost once the text is parsed.
    static std::pair<int, std::string> run_raw(const std::string& command, const json& payload) {
        return serve_->call(command, json{{"payload", payload}}.dump());
    }

    // Runs the cases in order against one command and expects status 400 with a JSON string. An
    // answer that is no string ends the helper, so the cases after it are not run; a wrong text or
    // status lets it go on.
    void expect_refusals(const std::string& command, const std::vector<ImageRefusal>& refusals) {
        for (const auto& refusal : refusals) {
            auto [status, answer] = run(command, refusal.payload);
            EXPECT_EQ(status, 400) << refusal.name;
            ASSERT_TRUE(answer.is_string()) << refusal.name << ": " << answer;
            const std::string text = answer.get<std::string>();
            if (refusal.exact) EXPECT_EQ(text, refusal.text) << refusal.name;
            else EXPECT_TRUE(text.starts_with(refusal.text)) << refusal.name << ": " << text;
        }
    }

    static TempFolder* home_;
    static ServeProcess* serve_;
    // Declared before `dir_`, which is built from it during initialisation.
    TempFolder work_;
    fs::path dir_ = work_ / "素材 \"春季\" it's";
};

TempFolder* ServeImageCommands::home_ = nullptr;
ServeProcess* ServeImageCommands::serve_ = nullptr;

// Two crops into the same output path: the first creates the file and its folder, the second
// replaces it with an image of another size and band count.
TEST_F(ServeImageCommands, CropCutsTheRectangleBackToTheImageAndKeepsAlpha) {
    const auto source = dir_ / "源 image.png";
    write_halves(source, 100, 80, {200, 0, 0}, {0, 0, 200});
    const auto output = dir_ / "新 folder/裁剪 \"1\".png";
    // The rectangle starts inside the 100 × 80 image but reaches beyond it: 100 - 90 and 80 - 70
    // leave 10 × 10 pixels. The folder of the output does not exist yet, and the paths carry
    // spaces and a tab to be trimmed.
    auto [status, answer] = run("crop_image_file", {{"sourcePath", "  " + source.string() + "\t"},
                                                    {"outputPath", " " + output.string() + " "},
                                                    {"x", 90}, {"y", 70}, {"width", 50}, {"height", 50}});
    ASSERT_EQ(status, 200) << answer;
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(image_size(output), std::make_pair(10, 10));
    // Pixel (5, 5) of the result is column 95 of the source, which lies in the right half; a crop
    // taken from the wrong corner would show red.
    expect_pixel_near(pixel_at(output, 5, 5), {0, 0, 200}, 0, "the right half of the source");

    // Written exactly at the output path, replacing what was there; alpha stays.
    const auto clear = dir_ / "clear.png";
    write_solid_image(clear, 40, 30, {10, 20, 30, 128});
    std::tie(status, answer) =
        run("crop_image_file", {{"sourcePath", clear.string()}, {"outputPath", output.string()},
                                {"x", 0}, {"y", 0}, {"width", 3}, {"height", 4}});
    ASSERT_EQ(status, 200) << answer;
    EXPECT_EQ(image_size(output), std::make_pair(3, 4));
    expect_pixel_near(pixel_at(output, 1, 1), {10, 20, 30, 128}, 0, "alpha kept, not flattened");
    // One name in the folder means that the second crop neither picked a numbered name nor left a
    // temporary file behind.
    EXPECT_EQ(names_in(output.parent_path()), std::vector<std::string>{"裁剪 \"1\".png"});
}

// The inputs cover empty and missing paths, bad rectangles, unreadable images and an output format
// that cannot hold the pixels.
TEST_F(ServeImageCommands, CropRefusesBadInputAndWritesNothing) {
    const auto source = dir_ / "a b.png";
    write_halves(source, 100, 80, {1, 2, 3}, {4, 5, 6});
    // Opening the stream and dropping it at once leaves a file of 0 bytes.
    std::ofstream(dir_ / "empty.png");
    std::ofstream(dir_ / "words.png") << "this is not an image";
    // PNG data under a JPEG name: the refusal expected below shows that the extension has to agree
    // with the content.
    fs::copy_file(source, dir_ / "wrong extension.jpg");
    write_huge_png_header(dir_ / "huge.png");
    write_solid_image(dir_ / "alpha.png", 8, 8, {1, 2, 3, 4});
    const auto out = dir_ / "out/crop.png";
    // The coordinates are unsigned here, so the case with a negative start has to write its JSON
    // by hand.
    const auto crop = [&](const fs::path& from, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                          std::uint32_t height, const fs::path& to) {
        return json{{"sourcePath", from.string()}, {"outputPath", to.string()}, {"x", x}, {"y", y},
                    {"width", width}, {"height", height}};
    };
    // A start at 100 or 80 is the first one outside, as the valid columns are 0 to 99 and the rows
    // 0 to 79. In contrast to a rectangle that merely reaches too far, such a start is refused and
    // not cut back. The decoder's messages are compared by their beginning.
    expect_refusals(
        "crop_image_file",
        {
            {"empty source", crop("  ", 0, 0, 1, 1, out), "图片路径不能为空。"},
            {"empty output", crop(source, 0, 0, 1, 1, " "), "图片路径不能为空。"},
            {"missing source", crop(dir_ / "none.png", 0, 0, 1, 1, out), "源图片不存在或不可读取。"},
            {"folder as source", crop(dir_, 0, 0, 1, 1, out), "源图片不存在或不可读取。"},
            {"zero width", crop(source, 0, 0, 0, 5, out), "裁剪尺寸无效。"},
            {"start right of the image", crop(source, 100, 0, 5, 5, out), "裁剪起点超出图片范围。"},
            {"start below the image", crop(source, 0, 80, 5, 5, out), "裁剪起点超出图片范围。"},
            {"0-byte file", crop(dir_ / "empty.png", 0, 0, 1, 1, out), "读取源图片失败: ", false},
            {"text file", crop(dir_ / "words.png", 0, 0, 1, 1, out), "读取源图片失败: ", false},
            {"PNG named jpg", crop(dir_ / "wrong extension.jpg", 0, 0, 1, 1, out), "读取源图片失败: ", false},
            {"30000 × 30000", crop(dir_ / "huge.png", 0, 0, 10, 10, out), "读取源图片失败: image of 30000 x 30000", false},
            {"alpha into JPEG", crop(dir_ / "alpha.png", 0, 0, 4, 4, dir_ / "out/crop.jpg"), "保存裁剪图片失败: ", false},
            {"negative start", json{{"sourcePath", source.string()}, {"outputPath", out.string()}, {"x", -1}, {"y", 0},
                                    {"width", 1}, {"height", 1}},
             "invalid args `payload` for command `crop_image_file`: ", false},
        });
    // The names are what counts here, not whether the folder itself was made along the way.
    EXPECT_TRUE(names_in(dir_ / "out").empty()) << "no output, whole or partial";
}

// The sources differ in size, format and bands, so the command has to bring them to one width and
// one pixel layout before stacking them.
TEST_F(ServeImageCommands, MergeStacksScaledImagesAndNeverReplacesAFile) {
    write_solid_image(dir_ / "red.png", 300, 200, {255, 0, 0});
    write_solid_image(dir_ / "灰 grey.jpg", 600, 300, {128, 128, 128});
    write_solid_image(dir_ / "clear.png", 150, 50, {0, 255, 0, 0});
    // The second path has outer spaces, which must be trimmed for entries of a list as well.
    const json sources{(dir_ / "red.png").string(), " " + (dir_ / "灰 grey.jpg").string() + " ",
                       (dir_ / "clear.png").string()};
    const auto output = dir_ / "out/图片拼合.png";
    auto [status, answer] =
        run("merge_image_files_vertical", {{"sourcePaths", sources}, {"outputPath", output.string()}, {"targetWidth", 150}});
    ASSERT_EQ(status, 200) << answer;
    EXPECT_EQ(answer, output.string());
    // Each image keeps its proportions at width 150: 300 × 200 becomes 150 × 100, 600 × 300
    // becomes 150 × 75, and the third already fits with its 50 rows, which gives 225 in all.
    EXPECT_EQ(image_size(output), std::make_pair(150, 100 + 75 + 50));
    // Four bands are expected even for the sources without alpha: since one source has it, the
    // others are filled up with an opaque 255.
    expect_pixel_near(pixel_at(output, 75, 50), {255, 0, 0, 255}, 1, "first image at the top");
    // The second image covers rows 100 to 174, so row 137 is about its middle. The tolerance
    // allows for JPEG and for scaling.
    expect_pixel_near(pixel_at(output, 75, 100 + 37), {128, 128, 128, 255}, 2, "second below it");
    // Row 200 lies in the third image, rows 175 to 224. The green under the zero alpha must
    // survive, so the stack may not be flattened or blended.
    expect_pixel_near(pixel_at(output, 75, 200), {0, 255, 0, 0}, 0, "transparent pixels as in the source");

    // The same call again: the output name is now taken, so the answer must name a file with a 2
    // before the extension. This differs from cropping, which writes over its target.
    std::tie(status, answer) =
        run("merge_image_files_vertical", {{"sourcePaths", sources}, {"outputPath", output.string()}, {"targetWidth", 150}});
    ASSERT_EQ(status, 200) << answer;
    EXPECT_EQ(answer, (dir_ / "out/图片拼合2.png").string());
    EXPECT_EQ(names_in(dir_ / "out"), (std::vector<std::string>{"图片拼合.png", "图片拼合2.png"}));
}

TEST_F(ServeImageCommands, MergeRefusesBadInputAndWritesNothing) {
    const std::string a = (dir_ / "a.png").string();
    write_solid_image(a, 10, 10, {1, 2, 3});
    std::ofstream(dir_ / "empty.png");
    std::ofstream(dir_ / "words.png") << "not an image";
    write_huge_png_header(dir_ / "huge.png");
    // At a width of 2,000,000,000 this 1 × 3 image would be 6,000,000,000 rows high, more than a
    // 32-bit integer holds, so the height has to be checked before any scaling.
    write_solid_image(dir_ / "tall.png", 1, 3, {0, 0, 0});
    const std::string out = (dir_ / "out/merged.png").string();
    // Braces around the paths in the calls below become a JSON array, also with a single path in
    // them.
    const auto merge = [&](json sources, const std::string& output, std::uint32_t width) {
        return json{{"sourcePaths", std::move(sources)}, {"outputPath", output}, {"targetWidth", width}};
    };
    const std::string missing = (dir_ / "missing \"x\".png").string();
    // Two cases put the bad source third, behind two good ones, so a failure late in the list must
    // still leave no output. The missing path is sent with a leading space, but the message has to
    // show it trimmed.
    expect_refusals(
        "merge_image_files_vertical",
        {
            {"no sources", merge(json::array(), out, 10), "至少需要一张图片进行拼合。"},
            {"zero width", merge({a}, out, 0), "拼合宽度必须大于 0。"},
            {"empty output", merge({a}, "  ", 10), "输出路径不能为空。"},
            {"missing third source", merge({a, a, " " + missing}, out, 10), "源图片不存在或不可读取：" + missing},
            {"0-byte third source", merge({a, a, (dir_ / "empty.png").string()}, out, 10), "读取源图片失败: ", false},
            {"text as image", merge({(dir_ / "words.png").string()}, out, 10), "读取源图片失败: ", false},
            {"30000 × 30000", merge({(dir_ / "huge.png").string()}, out, 10), "读取源图片失败: image of 30000 x 30000", false},
            {"taller than supported", merge({(dir_ / "tall.png").string()}, out, 2000000000), "拼合图片过高，超出支持范围。"},
        });
    // Stricter than the check after the crops: not even the output folder may have been created.
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// A 300 × 201 photo needs a square of 300. The 99 missing rows are split into 49 above, rounded
// down, and 50 below, so the photo covers rows 49 to 249.
TEST_F(ServeImageCommands, BrushEditPadsImageWhiteAndMaskBlackIntoTheWorkFolder) {
    const auto photo = dir_ / "商品 photo.JPG";
    write_halves(photo, 300, 201, {200, 10, 10}, {10, 10, 200});
    const auto mask = dir_ / "mask \"m\".png";
    // The mask has one band and is 100 columns wider than the photo, so it must be fitted to the
    // photo's square and not get one of its own size.
    write_solid_image(mask, 400, 201, {255});
    const auto product = dir_ / "商品目录";
    // The raw text is used because the checks below cover the spelling and order of the keys, not
    // just their values.
    auto [status, body] = run_raw("prepare_brush_edit_square_assets", {{"sourceImagePath", " " + photo.string()},
                                                                       {"maskPath", mask.string() + " "},
                                                                       {"outputDir", product.string()}});
    ASSERT_EQ(status, 200) << body;
    EXPECT_TRUE(body.starts_with("{\"paddedImagePath\":\"")) << body;
    EXPECT_TRUE(body.ends_with(",\"squarePad\":{\"originalWidth\":300,\"originalHeight\":201,\"padX\":0,\"padY\":49,"
                               "\"squareSize\":300,\"applied\":true}}"))
        << body;
    const json answer = json::parse(body);
    const fs::path image = answer["paddedImagePath"].get<std::string>();
    const fs::path padded_mask = answer["paddedMaskPath"].get<std::string>();
    EXPECT_EQ(image.parent_path(), product / ".tmp");
    EXPECT_TRUE(image.filename().string().starts_with("brush_sq_image_")) << image;
    EXPECT_EQ(image.extension(), ".jpg");
    EXPECT_TRUE(padded_mask.filename().string().starts_with("brush_sq_mask_")) << padded_mask;
    EXPECT_EQ(padded_mask.extension(), ".jpg");
    // Both files must have the same size, as a mask pixel refers to the image pixel at the same
    // place.
    EXPECT_EQ(image_size(image), std::make_pair(300, 300));
    EXPECT_EQ(image_size(padded_mask), std::make_pair(300, 300));
    // Row 30 is above the photo, which starts at row 49. The results are JPEG files, so the
    // colours are compared with some tolerance.
    expect_pixel_near(pixel_at(image, 150, 30), {255, 255, 255}, 4, "white rows above");
    // Columns 75 and 225 lie on either side of the colour change at 150; swapped or shifted halves
    // would show up in these two checks.
    expect_pixel_near(pixel_at(image, 75, 150), {200, 10, 10}, 12, "the left half in place");
    expect_pixel_near(pixel_at(image, 225, 150), {10, 10, 200}, 12, "the right half in place");
    expect_pixel_near(pixel_at(image, 150, 270), {255, 255, 255}, 4, "white rows below");
    // The padding of the mask must be the opposite of its white area, so that the added rows are
    // not taken for a part of the painted region.
    expect_pixel_near(pixel_at(padded_mask, 150, 20), {0, 0, 0}, 3, "mask padding is black");
    expect_pixel_near(pixel_at(padded_mask, 280, 150), {255, 255, 255}, 3, "the wider mask is cut at the right edge");
    // The image and the mask, and no intermediate file besides.
    EXPECT_EQ(names_in(product / ".tmp").size(), 2u);

    // A square source is handed back as it is; only the output folder is made.
    write_solid_image(dir_ / "sq.png", 64, 64, {1, 2, 3});
    // The mask is 400 × 201 here and does not match the 64 × 64 image, yet it is returned
    // untouched: the shape of the source image alone decides whether padding happens.
    std::tie(status, body) = run_raw("prepare_brush_edit_square_assets", {{"sourceImagePath", (dir_ / "sq.png").string()},
                                                                          {"maskPath", mask.string()},
                                                                          {"outputDir", (dir_ / "square out").string()}});
    ASSERT_EQ(status, 200) << body;
    // `dump` writes the paths as JSON strings, which escapes the quotes in the folder name as the
    // answer has to. The whole body is compared, so an additional key would fail as well.
    EXPECT_EQ(body, "{\"paddedImagePath\":" + json((dir_ / "sq.png").string()).dump() +
                        ",\"paddedMaskPath\":" + json(mask.string()).dump() +
                        ",\"squarePad\":{\"originalWidth\":64,\"originalHeight\":64,\"padX\":0,\"padY\":0,"
                        "\"squareSize\":64,\"applied\":false}}");
    EXPECT_TRUE(fs::is_directory(dir_ / "square out"));
    EXPECT_FALSE(fs::exists(dir_ / "square out/.tmp"));
}

// Each case starts from a valid photo, mask and folder and spoils one of them, so the message
// expected can be traced to a single cause.
TEST_F(ServeImageCommands, BrushEditRefusesBadInput) {
    const std::string photo = (dir_ / "photo.png").string();
    write_solid_image(photo, 40, 20, {9, 9, 9});
    const std::string mask = (dir_ / "mask.png").string();
    write_solid_image(mask, 40, 20, {0});
    std::ofstream(dir_ / "empty.png");
    std::ofstream(dir_ / "words.png") << "not an image";
    write_huge_png_header(dir_ / "huge.png");
    // A regular file used as a parent folder below, which makes creating the output folder fail.
    std::ofstream(dir_ / "a file") << "x";
    const std::string out = (dir_ / "out").string();
    const auto prepare = [](const std::string& image, const std::string& mask_path, const std::string& folder) {
        return json{{"sourceImagePath", image}, {"maskPath", mask_path}, {"outputDir", folder}};
    };
    // The image and the mask have messages of their own, both when missing and when unreadable, so
    // the page can tell the user which one to replace.
    expect_refusals(
        "prepare_brush_edit_square_assets",
        {
            {"empty image path", prepare(" ", mask, out), "图片或 mask 路径不能为空。"},
            {"empty mask path", prepare(photo, "", out), "图片或 mask 路径不能为空。"},
            {"empty output folder", prepare(photo, mask, "\t"), "图片或 mask 路径不能为空。"},
            {"missing image", prepare((dir_ / "none.png").string(), mask, out), "源图片不存在或不可读取。"},
            {"missing mask", prepare(photo, (dir_ / "none.png").string(), out), "mask 图片不存在或不可读取。"},
            {"output under a file", prepare(photo, mask, (dir_ / "a file/sub").string()), "创建输出目录失败: ", false},
            {"0-byte image", prepare((dir_ / "empty.png").string(), mask, out), "读取源图片失败: ", false},
            {"text as mask", prepare(photo, (dir_ / "words.png").string(), out), "读取 mask 失败: ", false},
            {"30000 × 30000 image", prepare((dir_ / "huge.png").string(), mask, out),
             "读取源图片失败: image of 30000 x 30000", false},
        });
    // The folder itself is not part of the check; what matters is that no padded image remains
    // after a failure, even when the mask was the faulty part.
    EXPECT_TRUE(names_in(dir_ / "out").empty()) << "nothing padded was written";
}

}  // namespace
}  // namespace vantro::lib
