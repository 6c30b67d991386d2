/*
 * Checks how a cloud task's input is divided for an upload: local files become parts, the rest
 * stays as JSON. select_upload_files picks the files and, given a replacement picture, fits it as
 * compose_replacement_image does and puts it last among the extras. prepare_multipart_input does
 * the other half: it moves web addresses into their url keys and drops the keys whose files travel
 * as parts. What is sent, and how much, depends on the product type, so the larger tests are
 * tables of types. Files are real ones in temporary folders, since a path that does not exist is
 * passed over.
 */
#include "core/executor/cloud_inputs.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/file_contents.h"
#include "support/image_fixtures.h"
#include "support/task_builder.h"
#include "support/temp_folder.h"

namespace vantro::core::executor {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using vantro::testing::TaskBuilder;
using vantro::testing::TempFolder;

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) out.push_back(path.string());
    return out;
}

std::string text_of(const std::optional<fs::path>& path) { return path ? path->string() : "<none>"; }

// A single text counts as a list of one. In a list, blanks, numbers, null and nested lists are
// left out instead of converted: the second case has seven entries and keeps two. Trimming also
// covers the ideographic space U+3000 and the no-break space U+00A0.
TEST(CloudInputValues, TextListTrimsAndKeepsOnlyTexts) {
    struct Case {
        const char* json;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases{
        {R"(" a ")", {"a"}},
        {R"([" a ", "", "   ", 3, null, ["x"], "b"])", {"a", "b"}},
        {"\"\u3000wide\u00a0\"", {"wide"}},
        {"12", {}},
        {R"({"a":"b"})", {}},
    };
    for (const auto& c : cases) {
        const JsonValue value = JsonValue::parse(c.json);
        EXPECT_EQ(text_list(&value), c.texts) << c.json;
    }
    EXPECT_TRUE(text_list(nullptr).empty());
}

TEST(CloudInputValues, RemoteVideoAndReservedKeys) {
    // video_url comes before image, and image is asked when video_url holds no web address.
    EXPECT_EQ(remote_video_url(JsonValue::parse(R"({"video_url":" https://v/1.mp4 ","image":"http://i"})")),
              "https://v/1.mp4");
    EXPECT_EQ(remote_video_url(JsonValue::parse(R"({"video_url":"/local.mp4","image":" http://i/2.mp4"})")),
              "http://i/2.mp4");
    // The scheme is compared as written, so capital HTTPS does not count as an address, and
    // neither does ftp.
    EXPECT_EQ(remote_video_url(JsonValue::parse(R"({"video_url":"HTTPS://v","image":"ftp://x"})")), std::nullopt);

    // Two leading underscores make a key reserved, one does not; a reserved object goes with its
    // contents.
    const JsonValue stripped = strip_reserved_input_keys(
        JsonValue::parse(R"({"__cloudAccessToken":"v1:x","__a":{"b":1},"_one":1,"style":"s","image":"/p.png"})"));
    EXPECT_EQ(stripped, JsonValue::parse(R"({"_one":1,"style":"s","image":"/p.png"})"));
    EXPECT_EQ(strip_reserved_input_keys(JsonValue::parse("[1]")), JsonValue::parse("[1]"));
}

// Keeping takes the boolean true and the pre-analysis product; the text "true" is not enough.
// remove_composite_staging does not heed that flag: the first case is to be kept and is removed
// all the same, so a caller has to ask keep_composite_staging first.
TEST(CloudInputValues, CompositeStagingIsKeptOnlyWhenAskedWithTrue) {
    TempFolder folder;
    struct Case {
        std::string product_type;
        JsonValue keep;
        bool kept;
        bool removed;  // by remove_composite_staging
    };
    const std::vector<Case> cases{
        {"cloud.video_product_replace_pre_analysis", true, true, true},
        {"cloud.video_product_replace_pre_analysis", "true", false, true},
        {"cloud.video_product_replace_precise_analysis", true, false, true},
        {"cloud.product_set", true, false, false},
    };
    for (const auto& c : cases) {
        const fs::path staging = folder / "staging.png";
        std::ofstream(staging) << "x";
        // The path is padded with blanks, so it has to be trimmed before the file is found.
        task::Task task = TaskBuilder("t", 1).cloud().input(
            {{"__composite_staging_path", " " + staging.string() + " "}, {"__keep_composite_staging", c.keep}});
        task.product_type = c.product_type;
        EXPECT_EQ(keep_composite_staging(task), c.kept) << c.product_type << c.keep;
        remove_composite_staging(task);
        EXPECT_EQ(!fs::exists(staging), c.removed) << c.product_type;
    }
    // A folder under the key is left alone.
    fs::create_directory(folder / "dir");
    task::Task folder_task = TaskBuilder("t", 1).cloud().input({{"__composite_staging_path", (folder / "dir").string()}});
    folder_task.product_type = "cloud.video_product_replace_precise_analysis";
    remove_composite_staging(folder_task);
    EXPECT_TRUE(fs::is_directory(folder / "dir"));
}

// Files to name in task inputs: f0 … f11 exist, "missing" does not.
class UploadFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One letter is enough, because selection without a replacement picture does not decode
        // the files.
        for (int index = 0; index < 12; ++index) std::ofstream(file(index)) << "x";
    }

    std::string file(int index) const { return (folder_ / fmt::format("f{}.png", index)).string(); }
    std::string missing() const { return (folder_ / "missing.png").string(); }
    // The end is left out: files(0, 6) is f0 to f5.
    JsonValue files(int from, int to) const {
        JsonValue list = JsonValue::array();
        for (int index = from; index < to; ++index) list.push_back(file(index));
        return list;
    }

    // f11 is the primary file in each call, so a test can tell whether the image part came from it
    // or from the input.
    CloudUploadFiles select(const std::string& product_type, JsonValue input,
                            const std::optional<fs::path>& reference = std::nullopt) {
        task::Task task = TaskBuilder("task-9", 1).cloud().input(std::move(input));
        task.product_type = product_type;
        auto selected = select_upload_files(task, file(11), reference, folder_ / "local");
        EXPECT_TRUE(selected) << selected.message();
        return selected ? *selected : CloudUploadFiles{};
    }

    TempFolder folder_;
};

// The first usable file becomes the reference and further ones become extras up to the product's
// limit. Twelve files for cloud.video_free_edit give f0 as the reference and f1 to f8 as extras,
// and the rest is dropped; cloud.image_text_edit stops after two extras.
TEST_F(UploadFilesTest, EachProductSendsItsOwnReferenceAndExtraPictures) {
    struct Case {
        std::string product_type;
        JsonValue input;
        std::optional<fs::path> reference;
        std::string reference_part;
        std::vector<std::string> extras;
    };
    // A reference given by the caller wins over scene_image, but not over the first frame of
    // cloud.model_generate, where f6 beats f7. For cloud.video_free_generate the missing
    // storyboard is skipped, and of the seven candidates f1 to f7 six go. In precise analysis the
    // rest of reference_images serves as extras when that list also gave the reference; with
    // reference_image and extra_product_images present, f3 to f6 go and reference_images is passed
    // over.
    const std::vector<Case> cases{
        {"cloud.image_free_edit", {{"reference_image", {file(1), file(2)}}}, std::nullopt, file(1), {}},
        {"cloud.image_text_edit", {{"reference_images", files(0, 6)}, {"reference_image", file(9)}}, std::nullopt,
         file(0), {file(1), file(2)}},
        {"cloud.video_product_replace_pre_analysis", {{"reference_images", files(0, 6)}}, std::nullopt, file(0),
         {file(1), file(2), file(3)}},
        {"cloud.video_free_edit", {{"reference_images", files(0, 12)}}, std::nullopt, file(0),
         texts({file(1), file(2), file(3), file(4), file(5), file(6), file(7), file(8)})},
        {"cloud.video_free_generate",
         {{"first_frame_image", file(0)}, {"storyboard_images", {missing(), file(1)}}, {"product_detail_images", files(2, 8)}},
         std::nullopt, file(0), {file(1), file(2), file(3), file(4), file(5), file(6)}},
        {"cloud.video_product_replace_precise_analysis", {{"reference_images", files(0, 3)}}, std::nullopt, file(0),
         {file(1), file(2)}},
        {"cloud.video_product_replace_precise_analysis",
         {{"reference_image", file(9)}, {"reference_images", files(0, 3)}, {"extra_product_images", files(3, 8)}},
         std::nullopt, file(9), {file(3), file(4), file(5), file(6)}},
        {"cloud.storyboard_to_video", {{"scene_image", file(3)}}, std::nullopt, file(3), {}},
        {"cloud.storyboard_to_video", {{"scene_image", file(3)}}, fs::path(file(4)), file(4), {}},
        {"cloud.product_set",
         {{"first_frame_image", missing()}, {"scene_image", file(5)}, {"extra_product_images", files(0, 5)}},
         fs::path(file(7)), file(7), {file(0), file(1), file(2), file(3), file(4)}},
        {"cloud.product_set", {{"scene_image", {missing(), file(5)}}}, std::nullopt, file(5), {}},
        {"cloud.model_generate", {{"first_frame_image", file(6)}}, fs::path(file(7)), file(6), {}},
    };
    for (const auto& c : cases) {
        auto selected = select(c.product_type, c.input, c.reference);
        EXPECT_EQ(text_of(selected.reference_image), c.reference_part) << c.product_type << " " << c.input.dump();
        EXPECT_EQ(texts(selected.extra_product_images), c.extras) << c.product_type << " " << c.input.dump();
        EXPECT_EQ(text_of(selected.image), file(11)) << "the primary file is the image part";
        EXPECT_FALSE(selected.reference_video);
    }
}

TEST_F(UploadFilesTest, VideoProductsChooseTheirImageAndVideoParts) {
    // The first video that exists is taken, and this product does not send its reference_image
    // along.
    auto same_style = select("cloud.video_same_style", {{"reference_video", {missing(), file(4)}},
                                                        {"reference_image", file(1)}});
    EXPECT_EQ(text_of(same_style.reference_video), file(4));
    EXPECT_FALSE(same_style.reference_image);
    EXPECT_TRUE(same_style.extra_product_images.empty());

    // select still passes f11 as the primary file, but the address in image leaves the image part
    // empty.
    auto remote = select("cloud.video_product_replace", {{"image", "https://cdn/v.mp4"}}, fs::path(file(2)));
    EXPECT_FALSE(remote.image) << "a remote video travels as an address";
    EXPECT_EQ(text_of(remote.reference_image), file(2));

    // A local video is looked up in the input's own list, so f3 is sent and not the primary f11.
    auto local = select("cloud.video_product_replace", {{"image", {missing(), file(3)}}, {"scene_image", file(5)}});
    EXPECT_EQ(text_of(local.image), file(3));
    EXPECT_EQ(text_of(local.reference_image), file(5));
}

class CompositeTest : public ::testing::Test {
protected:
    void SetUp() override { vantro::testing::require_vips(); }

    task::Task task(std::string product_type = "cloud.product_set") const {
        task::Task built = TaskBuilder("task-5", 1).cloud();
        built.product_type = std::move(product_type);
        return built;
    }
    fs::path local() const { return folder_ / "local"; }

    TempFolder folder_;
};

// The 100x50 picture is scaled by the smaller of 200/100 and 200/50, that is 2, to 200x100.
// Centred, it leaves (200 - 100) / 2 = 50 empty rows above and below and fills rows 50 to 149.
TEST_F(CompositeTest, AReplacementIsScaledToFitAndCentredOnTransparency) {
    vantro::testing::write_png(folder_ / "base.png", 200, 200, {0, 0, 255});
    vantro::testing::write_png(folder_ / "wide.png", 100, 50, {255, 0, 0});
    auto composed = compose_replacement_image(task(), folder_ / "base.png", folder_ / "wide.png", local());
    ASSERT_TRUE(composed) << composed.message();
    EXPECT_EQ(*composed, local() / "tmp" / "quorvel-replacement-task-5-200x200.png");

    vips::VImage canvas = vips::VImage::new_from_file(composed->c_str());
    ASSERT_EQ(canvas.width(), 200);
    ASSERT_EQ(canvas.height(), 200);
    ASSERT_EQ(canvas.bands(), 4);
    struct Probe {
        int x, y;
        std::vector<double> rgba;
    };
    // Points (0, 50) and (199, 149) are opposite corners of the scaled picture; (100, 49) and
    // (100, 150) lie one row outside it, so a shift by one row would show. The empty area is zero
    // in the alpha band as well.
    for (const auto& probe : std::vector<Probe>{{100, 100, {255, 0, 0, 255}}, {0, 50, {255, 0, 0, 255}},
                                                {199, 149, {255, 0, 0, 255}}, {100, 49, {0, 0, 0, 0}},
                                                {100, 150, {0, 0, 0, 0}}, {0, 0, {0, 0, 0, 0}}}) {
        EXPECT_EQ(canvas.getpoint(probe.x, probe.y), probe.rgba) << probe.x << "," << probe.y;
    }
}

TEST_F(CompositeTest, AReplacementThatFitsOrAVideoProductIsSentAsItIs) {
    vantro::testing::write_png(folder_ / "base.png", 64, 48, {0, 0, 255});
    vantro::testing::write_png(folder_ / "same.png", 64, 48, {9, 9, 9});
    auto same = compose_replacement_image(task(), folder_ / "base.png", folder_ / "same.png", local());
    ASSERT_TRUE(same) << same.message();
    EXPECT_EQ(*same, folder_ / "same.png");
    // Neither path exists, which shows that a video product gets its replacement back without
    // either file being read.
    auto video = compose_replacement_image(task("cloud.video_product_replace"), folder_ / "nothing",
                                           folder_ / "whatever", local());
    ASSERT_TRUE(video);
    EXPECT_EQ(*video, folder_ / "whatever");
    EXPECT_FALSE(fs::exists(local() / "tmp" / "quorvel-replacement-task-5-64x48.png"));
}

TEST_F(CompositeTest, UnreadablePicturesGiveTheirTexts) {
    vantro::testing::write_png(folder_ / "base.png", 20, 20, {0, 0, 255});
    std::ofstream(folder_ / "junk.png") << "<html>not a picture</html>";
    const fs::path base = folder_ / "base.png";
    const fs::path junk = folder_ / "junk.png";

    // The cause follows the colon and is left open here, so the start of the text is matched. A
    // replacement that does not exist has a text of its own, compared in full further down.
    auto bad_base = compose_replacement_image(task(), junk, base, local());
    ASSERT_FALSE(bad_base);
    EXPECT_THAT(bad_base.message(), HasSubstr("failed to read base image dimensions " + junk.string() + ": "));
    auto bad_replacement = compose_replacement_image(task(), base, junk, local());
    ASSERT_FALSE(bad_replacement);
    EXPECT_THAT(bad_replacement.message(), HasSubstr("failed to decode replacement image " + junk.string() + ": "));
    auto gone = compose_replacement_image(task(), base, folder_ / "gone.png", local());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.message(), "replacement image does not exist: " + (folder_ / "gone.png").string());

    // The selection of the upload files ends with the composite's error.
    task::Task with_replacement = task();
    with_replacement.input = {{"replacement_image", junk.string()}};
    auto selected = select_upload_files(with_replacement, base, std::nullopt, local());
    ASSERT_FALSE(selected);
    EXPECT_THAT(selected.message(), HasSubstr("failed to decode replacement image"));
}

// The 10x20 replacement is doubled to 20x40 on a 40x40 canvas, the size in its file name. The 5x5
// extra keeps its own path: just the replacement is fitted to the base.
TEST_F(CompositeTest, TheCompositeIsTheLastExtraPicture) {
    vantro::testing::write_png(folder_ / "base.png", 40, 40, {0, 0, 255});
    vantro::testing::write_png(folder_ / "small.png", 10, 20, {0, 255, 0});
    vantro::testing::write_png(folder_ / "extra.png", 5, 5, {1, 1, 1});
    task::Task product = task();
    product.input = {{"replacement_image", (folder_ / "small.png").string()},
                     {"extra_product_images", (folder_ / "extra.png").string()}};
    auto selected = select_upload_files(product, folder_ / "base.png", std::nullopt, local());
    ASSERT_TRUE(selected) << selected.message();
    EXPECT_THAT(texts(selected->extra_product_images),
                ElementsAre((folder_ / "extra.png").string(),
                            (local() / "tmp" / "quorvel-replacement-task-5-40x40.png").string()));
}

// Addresses in a list are trimmed, sorted and kept once: b, a and " a " end as a, b, and the local
// path goes. The extras of both keys make six, are sorted with the digit before the letters, and
// the first three stay: 0, a, b.
TEST(MultipartInput, AddressesMoveIntoTheirUrlKeys) {
    const std::string a = "https://a.example/1.png";
    const std::string b = "https://b.example/2.png";
    JsonValue input{{"reference_images", {b, a, " " + a + " ", "/no/such/file.png"}},
                    {"reference_image", " http://r.example/ref.png "},
                    {"first_frame_image", "/local/frame.png"},
                    {"image", "https://v.example/video.mp4"},
                    {"video_url", "https://old.example/v.mp4"},
                    {"extra_product_image_urls", {"https://d", "https://c", "https://b", "https://a"}},
                    {"extra_product_images", {"https://e", "https://0"}},
                    {"style", "keep me"}};
    // For this product the address in image is the video, and it replaces the older video_url. The
    // local first_frame_image stays, as this product does not drop that key.
    prepare_multipart_input("cloud.video_product_replace", input);
    EXPECT_EQ(input, JsonValue({{"reference_image_url", "http://r.example/ref.png"},
                                {"first_frame_image", "/local/frame.png"},
                                {"video_url", "https://v.example/video.mp4"},
                                {"reference_image_urls", {a, b}},
                                {"extra_product_image_urls", {"https://0", "https://a", "https://b"}},
                                {"style", "keep me"}}));

    JsonValue no_addresses{{"reference_image_urls", {"/local.png"}}, {"reference_images", "/x.png"}};
    prepare_multipart_input("cloud.product_set", no_addresses);
    EXPECT_EQ(no_addresses, JsonValue::object()) << "a list without addresses goes";
}

// The keys in always go for each product, those in extra just where the case lists them. A local
// path in image leaves video_url as it was, in contrast to an address there.
TEST(MultipartInput, EachProductDropsTheKeysItSendsAsParts) {
    struct Case {
        std::string product_type;
        std::vector<std::string> dropped;
    };
    const std::vector<std::string> always{"image",           "reference_image",      "reference_video", "reference_images",
                                          "replacement_image", "extra_product_images", "scene_image"};
    const std::vector<std::string> extra{"first_frame_image", "storyboard_image", "storyboard_images",
                                         "product_detail_images", "reference_short_video", "source_reference_video_path",
                                         "video_storyboard_script_path", "strip_cell_width", "strip_cell_height",
                                         "strip_grid_cols"};
    const std::vector<Case> cases{
        {"cloud.product_set", {}},
        {"cloud.video_free_generate", {"first_frame_image", "storyboard_image", "storyboard_images", "product_detail_images"}},
        {"cloud.product_image_video", {"first_frame_image"}},
        {"cloud.storyboard_to_video", {"reference_short_video"}},
        {"cloud.video_product_replace_precise_analysis",
         {"source_reference_video_path", "video_storyboard_script_path", "strip_cell_width", "strip_cell_height",
          "strip_grid_cols"}},
        {"cloud.video_product_replace_pre_analysis", {"strip_cell_width", "strip_cell_height", "strip_grid_cols"}},
    };
    for (const auto& c : cases) {
        JsonValue input{{"style", "s"}, {"video_url", "https://v"}};
        for (const auto& key : always) input[key] = "/local/file";
        for (const auto& key : extra) input[key] = "/local/file";
        prepare_multipart_input(c.product_type, input);
        std::vector<std::string> kept{"style", "video_url"};
        for (const auto& key : extra)
            if (std::find(c.dropped.begin(), c.dropped.end(), key) == c.dropped.end()) kept.push_back(key);
        // items() goes through the keys in sorted order, so the expected names are sorted too.
        std::sort(kept.begin(), kept.end());
        std::vector<std::string> keys;
        for (const auto& [key, value] : input.items()) keys.push_back(key);
        EXPECT_EQ(keys, kept) << c.product_type;
    }
}

// Ten different addresses exceed each of the limits, so the size that is left is the limit itself.
TEST(MultipartInput, TheCapDependsOnTheProduct) {
    JsonValue many = JsonValue::array();
    for (int index = 0; index < 10; ++index) many.push_back(fmt::format("https://r/{}", index));
    struct Case {
        std::string product_type;
        std::size_t kept;
    };
    for (const auto& c : std::vector<Case>{{"cloud.product_image_video", 8},
                                           {"cloud.video_product_replace_pre_analysis", 4},
                                           {"cloud.video_product_replace_precise_analysis", 4},
                                           {"cloud.image_free_edit", 3}}) {
        JsonValue input{{"reference_images", many}};
        prepare_multipart_input(c.product_type, input);
        EXPECT_EQ(input["reference_image_urls"].size(), c.kept) << c.product_type;
    }
}

// The chunks of a PNG file in order, each with its data.
std::vector<std::pair<std::string, std::string>> png_chunks(std::string_view bytes) {
    std::vector<std::pair<std::string, std::string>> chunks;
    // Skips the eight signature bytes that begin a PNG file.
    std::size_t at = 8;
    // Twelve bytes is the smallest chunk: four each for length, type and checksum.
    while (at + 12 <= bytes.size()) {
        std::uint32_t length = 0;
        std::memcpy(&length, bytes.data() + at, 4);
        length = ntohl(length);
        chunks.emplace_back(std::string(bytes.substr(at + 4, 4)), std::string(bytes.substr(at + 8, length)));
        // The length counts the data alone. IHDR holds 13 bytes, so the second chunk starts at 8 +
        // 12 + 13 = 33.
        at += 12 + length;
    }
    return chunks;
}

// PNG stores its numbers with the high byte first. Four bytes have to be there from at on; the
// caller sees to it.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return ntohl(value);
}

// Pins the picture by its bytes, chunks and pixels, then deletes it and asks again, since a file
// in tmp may vanish between two uploads.
TEST(DefaultReferenceImage, IsTheWhitePictureWrittenAgainWhenItHasGone) {
    TempFolder folder;
    auto path = default_reference_image(folder.path());
    ASSERT_TRUE(path) << path.message();
    EXPECT_EQ(*path, folder / "tmp" / "quorvel-ai-reference_default.png") << "in the private folder";
    struct stat folder_status {};
    ASSERT_EQ(::stat((folder / "tmp").c_str(), &folder_status), 0);
    // The mask drops the bits for the file type; what remains must open the folder to its owner
    // alone.
    EXPECT_EQ(folder_status.st_mode & 0777, 0700u);

    const std::string bytes = vantro::testing::file_contents(*path);
    EXPECT_EQ(bytes, default_reference_png());
    auto chunks = png_chunks(bytes);
    std::vector<std::string> names;
    for (const auto& chunk : chunks) names.push_back(chunk.first);
    EXPECT_THAT(names, ElementsAre("IHDR", "sRGB", "PLTE", "pHYs", "IDAT", "IEND"));
    const std::string& header = chunks[0].second;
    // IHDR holds the width at byte 0, the height at 4, the bit depth at 8 and the colour type at
    // 9.
    EXPECT_EQ(big_endian(header, 0), 240u);
    EXPECT_EQ(big_endian(header, 4), 240u);
    EXPECT_EQ(header[8], 1) << "one bit per pixel";
    EXPECT_EQ(header[9], 3) << "palette";
    EXPECT_EQ(chunks[1].second, std::string(1, '\x01'));
    // One palette entry of three bytes, so index 0 is the one valid pixel value, and it is white.
    EXPECT_EQ(chunks[2].second, "\xff\xff\xff");
    // Pixels per metre: 72 per inch is 72 / 0.0254 = 2834.6, rounded to 2835.
    EXPECT_EQ(big_endian(chunks[3].second, 0), 2835u);
    EXPECT_EQ(big_endian(chunks[3].second, 4), 2835u);
    EXPECT_EQ(chunks[3].second[8], 1) << "per metre";

    vantro::testing::require_vips();
    vips::VImage picture = vips::VImage::new_from_file(path->c_str());
    EXPECT_EQ(picture.width(), 240);
    EXPECT_EQ(picture.height(), 240);
    // 255 is the highest value of an eight-bit band, so a minimum of 255 leaves no darker pixel.
    EXPECT_EQ(picture.min(), 255.0) << "every pixel white";

    fs::remove(*path);
    auto again = default_reference_image(folder.path());
    ASSERT_TRUE(again) << again.message();
    EXPECT_EQ(vantro::testing::file_contents(*again), default_reference_png());
}

TEST(DefaultReferenceImage, AFolderThatCannotBeMadeGivesTheText) {
    TempFolder folder;
    std::ofstream(folder / "blocked") << "a file where the folder should be";
    // A folder cannot be created below a regular file, so the write fails whatever rights the test
    // runs with.
    auto path = default_reference_image(folder / "blocked");
    ASSERT_FALSE(path);
    EXPECT_THAT(path.message(), HasSubstr("failed to write default reference image to temp: "));
}

}  // namespace
}  // namespace vantro::core::executor
