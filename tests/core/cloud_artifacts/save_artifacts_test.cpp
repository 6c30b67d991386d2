/*
 * Runs the whole save of a finished cloud task against a fake cloud server, a product catalog and
 * a task store. A save checks the product and output folder, downloads and decodes the artifacts,
 * applies the product's processing, writes the files under free names and then merges the
 * resulting paths and assets into the caller's output. The tests compare that output, the files on
 * disk and the number of downloads. Several call save more than once, because a finished save is
 * remembered for its task while a failed one is not.
 */
#include "core/cloud_artifacts/save_artifacts.h"

#include <zlib.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/cloud_artifacts/cloud_artifacts_fixture.h"
#include "platform/staged_file.h"
#include "support/file_contents.h"
#include "support/log_capture.h"
#include "support/media_fixtures.h"

namespace vantro::core::cloud_artifacts {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vantro::testing::CloudAnswer;
using vantro::testing::CloudArtifactsTest;
using vantro::testing::file_contents;
using vantro::testing::file_names;
using vantro::testing::LogCapture;
using vantro::testing::png_of;
using vantro::testing::read_image;
using vantro::testing::staged_leftovers;
using vantro::testing::succeeded_with;

class SaveArtifactsTest : public CloudArtifactsTest {
protected:
    // Wraps the artifacts in a succeeded report and passes the fixture's task store and catalog.
    // The output is both read and written: a save adds its keys to what the caller already has
    // there, and the tests check that too.
    Status save(const task::Task& task, const JsonValue& artifacts, JsonValue& output) {
        return save_task_artifacts(tasks(), catalog_, task, succeeded_with(artifacts), output);
    }
    // The folder is not created here. Most tests leave that to the save; a test that needs files
    // in it beforehand creates it first.
    fs::path out_ = folder_ / "out";
};

TEST_F(SaveArtifactsTest, FilesAreNamedAfterTheTaskAndNeverOverwriteAnother) {
    ASSERT_TRUE(fs::create_directories(out_));
    // Occupies the name that the first artifact would get.
    ASSERT_TRUE(platform::write_file_replacing(out_ / "bag.final-hd.png", "someone else's"));
    const JsonValue artifacts{
        {{"url", serve("a.png", png_of(8, 6, {255, 0, 0}))}, {"contentType", "image/png"}},
        {{"url", serve("b", png_of(4, 4, {0, 0, 255}))}, {"role", "detail"}},
    };
    // The spaces around the folder must be trimmed. The base name drops just the last extension,
    // so bag.final.jpg gives bag.final, to which this product's name adds -hd.
    const auto task = cloud_task("cloud.product_set", {{"output_dir", " " + out_.string() + " "}},
                                 "/shop/bag.final.jpg");
    JsonValue output{{"cloudTaskId", "cloud-1"}};
    ASSERT_TRUE(save(task, artifacts, output)) << output.dump();

    // The first takes the next free name; the second's own name is then
    // taken too, and the counter starts again from 1 behind it.
    const fs::path first = out_ / "bag.final-hd_1.png";
    const fs::path second = out_ / "bag.final-hd_1_1.png";
    EXPECT_EQ(file_names(out_), (std::vector<std::string>{"bag.final-hd.png", "bag.final-hd_1.png", "bag.final-hd_1_1.png"}));
    EXPECT_EQ(file_contents(out_ / "bag.final-hd.png"), "someone else's");
    EXPECT_EQ(read_image(first).pixel, (std::vector<double>{255, 0, 0}));
    EXPECT_EQ(read_image(second).pixel, (std::vector<double>{0, 0, 255}));

    // An entry without a role becomes primary when it comes first. The url field holds the local
    // path, while sourceUrl keeps the address it was downloaded from.
    const JsonValue expected_assets{
        {{"type", "image"}, {"url", first.string()}, {"role", "primary"}, {"sourceUrl", url("a.png")}},
        {{"type", "image"}, {"url", second.string()}, {"role", "detail"}, {"sourceUrl", url("b")}},
    };
    // The whole object is compared, so an unexpected extra key fails the test, and cloudTaskId
    // shows that existing keys are kept.
    EXPECT_EQ(output, (JsonValue{{"cloudTaskId", "cloud-1"},
                                 {"assets", expected_assets},
                                 {"primaryAsset", expected_assets[0]},
                                 {"assetCount", 2},
                                 {"primaryPath", first.string()},
                                 {"savedPaths", {first.string(), second.string()}}}));
    EXPECT_THAT(staged_leftovers(folder_.path()), IsEmpty());
}

TEST_F(SaveArtifactsTest, TheImageIsEncodedAsTheRequestedFormat) {
    struct Case {
        JsonValue input;
        std::string file;
        std::string loader;
    };
    // The requested format is trimmed and lower-cased but keeps its spelling, so " JPEG " ends in
    // .jpeg. The gif request is not honoured, and the extension of the input image, lower-cased to
    // webp, is used in its place. With neither of them given, the result is a PNG.
    const std::vector<Case> cases{
        {{{"target_format", " JPEG "}}, "output.jpeg", "jpegload"},
        {{{"target_format", "gif"}, {"image", "/elsewhere/shot.WEBP"}}, "shot.webp", "webpload"},
        {JsonValue::object(), "output.png", "pngload"},
    };
    const std::string address = serve("rgba.png", png_of(5, 5, {10, 20, 30, 0}));
    for (const auto& c : cases) {
        const fs::path folder = folder_ / c.file;
        JsonValue input = c.input;
        input["output_dir"] = folder.string();
        JsonValue output = JsonValue::object();
        // Each row needs a task of its own, because a finished save is remembered for its task.
        ASSERT_TRUE(save(cloud_task("cloud.plain", input), JsonValue{{{"url", address}}}, output)) << c.file;
        // The loader is the decoder that recognised the bytes, so this catches a file whose
        // extension was changed without re-encoding its content.
        const auto facts = read_image(folder / c.file);
        EXPECT_EQ(facts.loader, c.loader) << c.file;
        // A JPEG has no alpha: the transparent pixel lies on white.
        if (c.loader == "jpegload") {
            // Without the white background the red band would show the stored 10.
            EXPECT_GT(facts.pixel[0], 240) << c.file;
        }
    }
}

TEST_F(SaveArtifactsTest, WithoutAnOutputFolderOnlyLinksAreRecorded) {
    // The ftp address is skipped. The two a.mp4 addresses differ merely in their query and count
    // as one, so the first is recorded and the second dropped. Address and kind are trimmed, and
    // kind is matched without regard to case.
    const JsonValue artifacts{
        {{"url", "ftp://x/skipped.png"}},
        {{"url", "  https://cdn.example/a.mp4?sig=1 "}, {"kind", " VIDEO "}, {"role", "primary"}},
        {{"url", "https://cdn.example/a.mp4?sig=2"}},
        {{"url", "https://cdn.example/b.png"}},
    };
    JsonValue output = JsonValue::object();
    // A blank output_dir counts as no folder at all.
    ASSERT_TRUE(save(cloud_task("cloud.plain", {{"output_dir", "  "}}), artifacts, output));
    // The role sent by the cloud is not taken over here: the entry said primary and is recorded as
    // additional. The primaryAsset below is the first recorded entry, whatever its role.
    const JsonValue video{{"type", "video"},
                          {"url", "https://cdn.example/a.mp4?sig=1"},
                          {"role", "additional"},
                          {"sourceUrl", "https://cdn.example/a.mp4?sig=1"}};
    const JsonValue image{{"type", "image"},
                          {"url", "https://cdn.example/b.png"},
                          {"role", "additional"},
                          {"sourceUrl", "https://cdn.example/b.png"}};
    // There is no primaryPath or savedPaths, since those name local files.
    EXPECT_EQ(output, (JsonValue{{"primaryAsset", video},
                                 {"assets", {video, image}},
                                 {"assetCount", 2},
                                 {"message", "云端已完成；已同步远程结果（若未写入本地目录可从链接查看）。"}}));
    EXPECT_TRUE(cloud_.requests().empty()) << "nothing is downloaded";

    JsonValue untouched{{"k", 1}};
    // With no artifacts to record, not even the message or a zero assetCount is added.
    record_remote_task_artifacts(untouched, succeeded_with(JsonValue::array()));
    EXPECT_EQ(untouched, (JsonValue{{"k", 1}}));
}

TEST_F(SaveArtifactsTest, EntriesKeepTheirPositionsAndOwnRoles) {
    const JsonValue artifacts{
        {{"url", "ftp://x/a.png"}},
        {{"url", serve("a.png", png_of(2, 2, {1, 2, 3}))}, {"role", "  primary "}},
    };
    JsonValue output = JsonValue::object();
    ASSERT_TRUE(save(cloud_task("cloud.plain", {{"output_dir", out_.string()}, {"custom_base_name", "Spring sale"}}),
                     artifacts, output));
    // The skipped ftp entry still occupies position 0, so the saved one is at position 1 and gets
    // the _1 suffix.
    EXPECT_EQ(file_names(out_), std::vector<std::string>{"Spring sale_1.png"});
    // The entry's own role, once trimmed, wins over the one its position would give.
    EXPECT_EQ(output["assets"][0]["role"], "primary");
    EXPECT_EQ(output["primaryPath"], (out_ / "Spring sale_1.png").string());
}

TEST_F(SaveArtifactsTest, AFailedDownloadLeavesTheOutputAsItWasAndNoStagedFile) {
    // The connection ends before the body is complete, which must count as a failed download and
    // not as a short file.
    cloud_.always("GET", "/files/cut.png", CloudAnswer::cut_off(std::string(9000, 'x'), 10));
    // The good artifact comes first, so the failure happens when one file has already been saved.
    const JsonValue artifacts{{{"url", serve("a.png", png_of(2, 2, {1, 2, 3}))}}, {{"url", url("cut.png")}}};
    const auto task = cloud_task("cloud.plain", {{"output_dir", out_.string()}});
    JsonValue output{{"k", "v"}};
    LogCapture log;
    auto saved = save(task, artifacts, output);
    ASSERT_FALSE(saved);
    const std::string expected = "cloud artifact download failed for task " + task.id + " url " + url("cut.png") +
                                 ": failed to read download body: request or response body error for url (" +
                                 url("cut.png") + ")";
    // The message names the task and the address, and the same text is the last one logged.
    EXPECT_EQ(saved.message(), expected);
    EXPECT_EQ(log.messages().back(), expected);
    // The output is filled in after the last artifact has succeeded, so a failure halfway leaves
    // no trace of the first file in it.
    EXPECT_EQ(output, (JsonValue{{"k", "v"}}));
    EXPECT_EQ(file_names(out_), std::vector<std::string>{"output.png"}) << "the earlier file stays";
    EXPECT_THAT(staged_leftovers(folder_.path()), IsEmpty());

    // A failed save is not remembered: the next call tries again beside what is there.
    cloud_.always("GET", "/files/cut.png", std::nullopt);
    serve("cut.png", png_of(3, 3, {9, 9, 9}));
    ASSERT_TRUE(save(task, artifacts, output)) << output.dump();
    // The retry downloads both again. The first finds output.png taken and becomes output_1.png;
    // the second wants output_1.png for its position, finds that taken too and becomes
    // output_1_1.png.
    EXPECT_EQ(file_names(out_), (std::vector<std::string>{"output.png", "output_1.png", "output_1_1.png"}));
}

TEST_F(SaveArtifactsTest, ContentThatIsNoImageOrTooLargeIsNotSaved) {
    // A PNG header that announces 30000 × 30000 pixels: refused before any
    // pixel is decoded.
    std::string huge = png_of(1, 1, {0, 0, 0});
    // PNG stores its numbers with the highest byte first, so the shifts run 24, 16, 8, 0. The
    // value 30000 is 0x7530 and is written as 00 00 75 30.
    const auto put_be32 = [&](std::size_t at, std::uint32_t value) {
        for (int byte = 0; byte < 4; ++byte) huge[at + byte] = static_cast<char>((value >> (24 - 8 * byte)) & 0xFF);
    };
    // The signature takes 8 bytes and the chunk's length and type 4 each, which puts the width at
    // offset 16 and the height at 20.
    put_be32(16, 30000);
    put_be32(20, 30000);
    // The checksum covers the 4 type bytes and 13 data bytes, offsets 12 to 28, and is stored
    // right behind them at 29. Left stale, it could get the file refused as damaged before the
    // size limit is reached.
    put_be32(29, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17)));
    struct Case {
        std::string name;
        std::string body;
        std::string detail;
    };
    // An empty detail matches any message, so the first row checks just the common beginning.
    const std::vector<Case> cases{
        {"page.png", "<html><body>Access denied</body></html>", ""},
        {"huge.png", huge, "above the limit"},
    };
    for (const auto& c : cases) {
        const auto task = cloud_task("cloud.plain", {{"output_dir", out_.string()}});
        JsonValue output = JsonValue::object();
        auto saved = save(task, JsonValue{{{"url", serve(c.name, c.body, "text/html")}}}, output);
        ASSERT_FALSE(saved) << c.name;
        // The message names the final path, although nothing has been written there.
        EXPECT_THAT(saved.message(), StartsWith("failed to decode downloaded cloud image for " + (out_ / "output.png").string() + ": "));
        EXPECT_THAT(saved.message(), HasSubstr(c.detail));
        EXPECT_EQ(output, JsonValue::object());
    }
    EXPECT_THAT(file_names(out_), IsEmpty());
    EXPECT_THAT(staged_leftovers(folder_.path()), IsEmpty());
}

TEST_F(SaveArtifactsTest, CloudTextInTheAddressNeverLeavesTheFolder) {
    // Any address below /files/ gets the same valid picture with a neutral content type, so the
    // outcome depends on the text of the address alone.
    cloud_.route_below("GET", "/files/", [&](const vantro::testing::RecordedRequest&) {
        CloudAnswer answer;
        answer.body = png_of(2, 2, {4, 5, 6});
        answer.content_type = "application/octet-stream";
        return answer;
    });
    struct Case {
        std::string tail;
        std::optional<std::string> saved_as;  // none: the save fails
    };
    const std::vector<Case> cases{
        // A separator in the extension: the ending decides instead.
        {"shot.png\\..\\..\\evil", "output.png"},
        {"..%2F..%2Fevil.png", "output.png"},
        // One plain component, taken as written: no image format has it.
        {"x.%2E%2E%2Fevil", std::nullopt},
    };
    for (const auto& c : cases) {
        // The hash gives each row a folder of its own, with a name free of the separators in the
        // tail.
        const fs::path folder = out_ / std::to_string(std::hash<std::string>{}(c.tail));
        JsonValue output = JsonValue::object();
        auto saved = save(cloud_task("cloud.plain", {{"output_dir", folder.string()}}), JsonValue{{{"url", url(c.tail)}}},
                          output);
        if (!c.saved_as) {
            ASSERT_FALSE(saved) << c.tail;
            // The percent escapes stay in the name undecoded, so %2F does not become a separator.
            // The save then fails because the extension names no format to encode to.
            EXPECT_THAT(saved.message(), StartsWith("failed to save output to " + (folder / "output.%2E%2E%2Fevil").string()));
            EXPECT_THAT(file_names(folder), IsEmpty());
            continue;
        }
        ASSERT_TRUE(saved) << c.tail << ": " << saved.message();
        EXPECT_EQ(file_names(folder), std::vector<std::string>{*c.saved_as}) << c.tail;
        EXPECT_EQ(output["primaryPath"], (folder / *c.saved_as).string()) << c.tail;
    }
    // The listing is empty although the output folders exist below it, so it reports files and not
    // folders.
    EXPECT_THAT(file_names(folder_.path()), IsEmpty()) << "nothing beside the output folders";
    EXPECT_THAT(file_names(out_), IsEmpty());
    EXPECT_THAT(staged_leftovers(folder_.path()), IsEmpty());
}

TEST_F(SaveArtifactsTest, OverwriteModeReplacesTheInputImageOnlyAfterEverythingElse) {
    // The input lies in a .tmp folder, which matters for where the further results go: they are
    // placed in its parent.
    const fs::path work = folder_ / "w" / ".tmp";
    ASSERT_TRUE(fs::create_directories(work));
    const fs::path input = work / "shoe.png";
    const std::string original = png_of(3, 3, {7, 7, 7});
    ASSERT_TRUE(platform::write_file_replacing(input, original));
    const std::string first = serve("first.png", png_of(6, 6, {200, 0, 0}));
    // An output_dir of "1" is not a path but a mode: the first result replaces the input image and
    // later ones get numbered names.
    const auto task = cloud_task("cloud.plain", {{"output_dir", "1"}, {"product_image", input.string()}});

    // The second result is no image: the save fails and the original stays.
    JsonValue output = JsonValue::object();
    // The first artifact decodes well and the second does not. Had the input been replaced as soon
    // as its new content was ready, the original would be lost here.
    auto failed = save(task, JsonValue{{{"url", first}}, {{"url", serve("page", "<html/>", "text/html")}}}, output);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.message(), StartsWith("failed to decode downloaded cloud image for " +
                                             (folder_ / "w" / "shoe_1.png").string()));
    EXPECT_EQ(file_contents(input), original);
    EXPECT_THAT(staged_leftovers(folder_.path()), IsEmpty());

    // The same task may be saved again because its first attempt failed.
    ASSERT_TRUE(save(task, JsonValue{{{"url", first}}, {{"url", serve("second.png", png_of(2, 2, {0, 200, 0}))}}},
                     output));
    EXPECT_EQ(read_image(input).pixel, (std::vector<double>{200, 0, 0}));
    EXPECT_EQ(file_names(folder_ / "w"), std::vector<std::string>{"shoe_1.png"}) << "beside the .tmp folder";
    EXPECT_EQ(output["primaryPath"], input.string());
    // The paths follow the order of the artifacts, not the order of writing, so the replaced input
    // comes first.
    EXPECT_EQ(output["savedPaths"], (JsonValue{input.string(), (folder_ / "w" / "shoe_1.png").string()}));
}

TEST_F(SaveArtifactsTest, FolderModesNeedAnInputImageWithAFolder) {
    // The address is never served. The download count at the end shows that these errors are found
    // before anything is fetched.
    const JsonValue artifacts{{{"url", url("never.png")}}};
    struct Case {
        JsonValue input;
        std::string error;
    };
    // Both "0" and "1" take the folder from the input image, and " 0 " is trimmed before it is
    // recognised. A blank image counts as none, while a bare shoe.png is an image path without a
    // folder and gets a different error.
    const std::vector<Case> cases{
        {{{"output_dir", "1"}}, "output_dir 模式需要有效的输入图片路径（product_image / image）。"},
        {{{"output_dir", " 0 "}, {"image", "  "}}, "output_dir 模式需要有效的输入图片路径（product_image / image）。"},
        {{{"output_dir", "0"}, {"image", "shoe.png"}}, "无法解析输入图片所在目录。"},
    };
    for (const auto& c : cases) {
        JsonValue output = JsonValue::object();
        auto saved = save(cloud_task("cloud.plain", c.input), artifacts, output);
        ASSERT_FALSE(saved) << c.input.dump();
        EXPECT_EQ(saved.message(), c.error);
    }
    JsonValue output = JsonValue::object();
    // The folder is valid here, so the unknown product alone causes the failure.
    auto unknown = save(cloud_task("cloud.unknown", {{"output_dir", out_.string()}}), artifacts, output);
    EXPECT_EQ(unknown.message(), "product not found: cloud.unknown");
    EXPECT_EQ(downloads_of("never.png"), 0u);
}

TEST_F(SaveArtifactsTest, DetailImagesAreStitchedIntoOne) {
    // The first picture is scaled to the width of 1000 and becomes 1200 × 1000 / 800 = 1500 rows
    // high; with the 1000 rows of the second that makes 2500.
    const JsonValue artifacts{{{"url", serve("top.png", png_of(800, 1200, {255, 0, 0}))}},
                              {{"url", serve("bottom.png", png_of(1000, 1000, {0, 0, 255}))}}};
    JsonValue output = JsonValue::object();
    ASSERT_TRUE(save(cloud_task("cloud.product_detail_image",
                                {{"output_dir", out_.string()}, {"detail_vertical_stitch", true}, {"image", "/x/d.JPG"}}),
                     artifacts, output));
    // The extension comes from the input image d.JPG and is lower-cased.
    EXPECT_EQ(file_names(out_), std::vector<std::string>{"d.jpg"});
    const auto stitched = out_ / "d.jpg";
    EXPECT_EQ(vantro::testing::image_size(stitched), std::make_pair(1000, 2500));
    EXPECT_NEAR(vantro::testing::pixel_at(stitched, 500, 100)[0], 255, 3);
    // Row 2400 lies in the blue part, rows 1500 to 2499. JPEG is lossy, hence the tolerance of 3.
    EXPECT_NEAR(vantro::testing::pixel_at(stitched, 500, 2400)[2], 255, 3);
    // The two artifacts yield a single record, whose sourceUrl is the address of the first.
    const JsonValue record{{"type", "image"}, {"url", stitched.string()}, {"role", "primary"}, {"sourceUrl", url("top.png")}};
    EXPECT_EQ(output, (JsonValue{{"primaryAsset", record},
                                 {"assets", {record}},
                                 {"assetCount", 1},
                                 {"primaryPath", stitched.string()},
                                 {"savedPaths", {stitched.string()}}}));

    // One entry without an address: each is saved on its own instead.
    const fs::path apart = folder_ / "apart";
    JsonValue three = artifacts;
    three.push_back({{"kind", "image"}});
    ASSERT_TRUE(save(cloud_task("cloud.product_detail_image",
                                {{"output_dir", apart.string()}, {"detail_vertical_stitch", true}}),
                     three, output));
    // The entry without an address saves nothing itself, but its presence turns the stitching off
    // for the other two.
    EXPECT_EQ(file_names(apart), (std::vector<std::string>{"output.png", "output_1.png"}));
}

TEST_F(SaveArtifactsTest, SquarePaddedResultsAreCutBack) {
    // The green picture covers columns 0 to 799 and rows 212 to 811 of the black square.
    const std::string padded = vantro::testing::encoded(
        vantro::testing::solid_image(1024, 1024, {0, 0, 0}).insert(vantro::testing::solid_image(800, 600, {0, 255, 0}), 0, 212));
    // The fields applied and pad_x are left out on purpose; they default to true and 0.
    const JsonValue pad{{"original_width", 800}, {"original_height", 600}, {"pad_y", 212}, {"square_size", 1024}};
    JsonValue output = JsonValue::object();
    ASSERT_TRUE(save(cloud_task("cloud.content_erase", {{"output_dir", out_.string()}, {"square_pad", pad}}),
                     JsonValue{{{"url", serve("padded.png", padded)}}}, output));
    const auto saved = out_ / "output.png";
    EXPECT_EQ(vantro::testing::image_size(saved), std::make_pair(800, 600));
    // The crop needs no resize and PNG is lossless, so the corners must match exactly. A window
    // one row too high would already show black at 0, 0, and one row too low would show it at 799,
    // 599.
    EXPECT_EQ(vantro::testing::pixel_at(saved, 0, 0), (std::vector<double>{0, 255, 0}));
    EXPECT_EQ(vantro::testing::pixel_at(saved, 799, 599), (std::vector<double>{0, 255, 0}));
}

TEST_F(SaveArtifactsTest, APreciseReplacementVideoGetsTheReferenceSound) {
    const fs::path downloaded = folder_ / "from-cloud.mp4";
    const fs::path reference = folder_ / "reference.mp4";
    // The downloaded clip has no sound, so sound in the saved file can come from the reference
    // alone.
    vantro::testing::make_video(downloaded, {160, 120, 1.0, false});
    vantro::testing::make_video(reference, {64, 48, 2.0, true});
    // The address has no extension; the artifact's content type or kind marks it as a video.
    const std::string address = serve("clip", file_contents(downloaded), "video/mp4");

    JsonValue output = JsonValue::object();
    // The space before the reference path must be trimmed for the file to be found.
    ASSERT_TRUE(save(cloud_task("cloud.video_product_replace_precise_analysis",
                                {{"output_dir", out_.string()}, {"source_reference_video_path", " " + reference.string()}}),
                     JsonValue{{{"url", address}, {"contentType", "video/mp4"}}}, output));
    EXPECT_EQ(file_names(out_), std::vector<std::string>{"output.mp4"});
    EXPECT_TRUE(vantro::testing::must(media::probe_has_audio(vantro::testing::debian_media_tools(), out_ / "output.mp4")));
    EXPECT_EQ(output["primaryAsset"]["type"], "video");

    // Without the reference the save fails and writes nothing under a final name.
    const fs::path missing = folder_ / "gone.mp4";
    const fs::path second = folder_ / "second";
    LogCapture log;
    // A new task is needed, since the one above is remembered as saved. This time kind, not the
    // content type, marks the video.
    auto failed = save(cloud_task("cloud.video_product_replace_precise_analysis",
                                  {{"output_dir", second.string()}, {"source_reference_video_path", missing.string()}}),
                       JsonValue{{{"url", address}, {"kind", "video"}}}, output);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.message(), "原参考视频不存在: " + missing.string());
    // The log holds this single message, with the task named for whoever has to look into it.
    EXPECT_THAT(log.messages(), ElementsAre(HasSubstr("mux reference audio into precise replace output failed for task ")));
    EXPECT_THAT(file_names(second), IsEmpty());

    // Another product keeps the video exactly as downloaded.
    const fs::path plain = folder_ / "plain";
    ASSERT_TRUE(save(cloud_task("cloud.plain", {{"output_dir", plain.string()}, {"source_reference_video_path", reference.string()}}),
                     JsonValue{{{"url", address}, {"kind", "Video"}}}, output));
    // The reference path is given here as well, so it is the product that decides whether sound is
    // added. Comparing bytes rules out a re-encoding.
    EXPECT_EQ(file_contents(plain / "output.mp4"), file_contents(downloaded));
}

TEST_F(SaveArtifactsTest, ATaskIsDownloadedOnceHoweverOftenItIsSaved) {
    const JsonValue artifacts{{{"url", serve("once.png", png_of(4, 4, {1, 1, 1}))}}};
    const auto task = cloud_task("cloud.plain", {{"output_dir", out_.string()}});
    JsonValue first = JsonValue::object();
    JsonValue second = JsonValue::object();
    // Each thread writes its own status and output, and the main thread reads them after both
    // joins, so the test itself needs no lock.
    Status first_saved = ok(), second_saved = ok();
    std::thread one([&] { first_saved = save(task, artifacts, first); });
    std::thread two([&] { second_saved = save(task, artifacts, second); });
    one.join();
    two.join();
    ASSERT_TRUE(first_saved) << first_saved.message();
    ASSERT_TRUE(second_saved) << second_saved.message();
    // Whichever thread comes second must wait for the first and take over its result. Two
    // independent saves would show up here as 2 and leave an output_1.png as well.
    EXPECT_EQ(downloads_of("once.png"), 1u);
    EXPECT_EQ(first, second);
    EXPECT_EQ(file_names(out_), std::vector<std::string>{"output.png"});

    // A later call, made when no save is running, still gets the remembered result, merged into
    // the output it brings.
    JsonValue third{{"extra", true}};
    ASSERT_TRUE(save(task, artifacts, third));
    EXPECT_EQ(third["savedPaths"], first["savedPaths"]);
    EXPECT_EQ(third["extra"], true);
    EXPECT_EQ(downloads_of("once.png"), 1u);
}

TEST_F(SaveArtifactsTest, ATaskStoredAsSucceededIsNotDownloadedAgain) {
    auto task = cloud_task("cloud.plain", {{"output_dir", out_.string()}});
    task.status = task::TaskStatus::Success;
    // The field other stands for anything else a stored output may hold; of these three keys, the
    // two with saved paths are handed on.
    task.output = JsonValue{{"primaryPath", "/saved/before.png"}, {"savedPaths", {"/saved/before.png"}}, {"other", 1}};
    // The task has to be in the store with its status and output, which is where the earlier save
    // is recognised.
    ASSERT_TRUE(tasks().insert(task));
    JsonValue output{{"cloudTaskId", "c"}};
    // Nothing is served at this address, so an attempted download would make the save fail.
    ASSERT_TRUE(save(task, JsonValue{{{"url", url("again.png")}}}, output));
    EXPECT_EQ(output, (JsonValue{{"cloudTaskId", "c"}, {"primaryPath", "/saved/before.png"}, {"savedPaths", {"/saved/before.png"}}}));
    EXPECT_EQ(downloads_of("again.png"), 0u);

    // A report without artifacts changes nothing and needs nothing.
    JsonValue untouched{{"k", 1}};
    // The same unknown product fails when there are artifacts to save, so an empty list must be
    // handled before the product is looked up.
    EXPECT_TRUE(save(cloud_task("cloud.unknown", {}), JsonValue::array(), untouched));
    infra::cloud_api::CloudTaskResponse no_output = succeeded_with(JsonValue::array());
    // A report with no output at all is treated like one with an empty list.
    no_output.output.reset();
    EXPECT_TRUE(save_task_artifacts(tasks(), catalog_, cloud_task("cloud.unknown", {}), no_output, untouched));
    EXPECT_EQ(untouched, (JsonValue{{"k", 1}}));
}

}  // namespace
}  // namespace vantro::core::cloud_artifacts
