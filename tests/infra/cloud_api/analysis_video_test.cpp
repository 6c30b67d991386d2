// The video script and storyboard requests on the wire: built from real
// pictures and videos, sent by the one client to the cloud double, read back
// with their commands' texts.
#include "infra/cloud_api/analysis.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cloud_double.h"
#include "support/endless_server.h"
#include "support/file_contents.h"
#include "support/image_fixtures.h"
#include "support/media_fixtures.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::infra::cloud_api {
namespace {

using namespace std::chrono_literals;
using testing::CloudAnswer;
using testing::CloudDouble;
using testing::RecordedPart;
using testing::TempFolder;

// The paths have no base part: each is appended to the base address of the target, and the same
// constant picks out the double's recorded requests and its queued answers.
const std::string kScriptPath = "/analysis/main-product-video-script";
const std::string kSpokenPath = "/analysis/spoken-commerce-video-prompt-multipart";
const std::string kReplicaPath = "/analysis/viral-video-replica-storyboard-prompt-multipart";
const std::string kReplacePath = "/analysis/video-product-replace-storyboard-script-multipart";

// A regular file that exists and that nobody, root included, can read from
// its start. Put after the entries a walk takes, it shows they are never read.
const std::string kUnreadable = "/proc/self/mem";
// Reading `/proc/self/mem` from its start touches address zero, which is not mapped, so the read
// ends in EIO although the file opens as a regular one.
const std::string kUnreadableText = "Input/output error (os error 5)";
const std::string kMissingText = "No such file or directory (os error 2)";
// The last component is not UTF-8, so the part goes under its fallback name.
const std::string kNamelessImage = "\xff\xfe.jpg";
// Copied from a QuickTime file, but the tests expect it to go as `ref.mp4` with `video/mp4`: the
// fallback name brings its own type, and the extension on disk no longer counts.
const std::string kNamelessVideo = "\xff\xfe.mov";

// Real media, made once for the suite: pictures through libvips, videos
// through ffmpeg.
class VideoMedia {
public:
    // The steps depend on each other: the two nameless files are copies, so `front.JPG` and
    // `clip.MOV` must exist before them.
    VideoMedia() {
        testing::write_png(folder_ / "base.png", 24, 16, {200, 40, 40});
        // The capital extension is on purpose: the tests expect `image/jpeg` for it, so the type
        // lookup has to ignore case.
        testing::solid_image(16, 16, {10, 120, 10}).jpegsave((folder_ / "front.JPG").c_str());
        testing::write_png(folder_ / "photo.bmp", 9, 9, {0, 0, 255});  // named as a bitmap, PNG inside
        // Width runs from 6 to 13 and red from 0 to 70, so the eight pictures differ in content as
        // well as in name, and a swapped or repeated extra shows up in the digest.
        for (int index = 0; index < 8; ++index)
            testing::write_png(folder_ / ("extra" + std::to_string(index) + ".png"), 6 + index, 6, {10.0 * index, 0, 0});
        std::filesystem::copy_file(folder_ / "front.JPG", folder_ / kNamelessImage);
        // A folder with a picture's name: in a list of extras it is skipped, but where a single
        // file is required it ends the call with "Is a directory".
        std::filesystem::create_directories(folder_ / "folder.png");
        testing::make_video(folder_ / "clip.mp4", {160, 120, 1.0, false, 10});
        testing::make_video(folder_ / "clip.mov", {160, 120, 1.0, false, 10});
        // After the rename only the capital spelling exists. It must still be sent as
        // `video/quicktime`.
        std::filesystem::rename(folder_ / "clip.mov", folder_ / "clip.MOV");
        // An extension the type lookup has no video type for: the tests expect `image/png` here,
        // the same type `photo.bmp` gets.
        testing::make_video(folder_ / "clip.webm", {160, 120, 1.0, false, 10});
        std::filesystem::copy_file(folder_ / "clip.MOV", folder_ / kNamelessVideo);
    }

    std::string path(std::string_view name) const { return (folder_ / std::string(name)).string(); }
    // Read from disk again for each expected part, so a test compares what was received with the
    // file itself and not with a remembered copy.
    std::string bytes(std::string_view name) const { return testing::file_contents(folder_ / std::string(name)); }
    // Only `extra0.png` to `extra7.png` are made, so a count above 8 would name files that do not
    // exist.
    std::vector<std::string> extras(int count) const {
        std::vector<std::string> paths;
        for (int index = 0; index < count; ++index) paths.push_back(path("extra" + std::to_string(index) + ".png"));
        return paths;
    }

private:
    TempFolder folder_;
};

// A part as a line a failing test shows: a text with its value, a file with
// its name, type, length and a digest of its bytes.
std::string shown(const RecordedPart& part) {
    // A part with neither file name nor type counts as a text, so an empty text still gives a
    // line, such as `resolution=`. A file part that lost both would show up here as a text and
    // fail the comparison.
    if (part.file_name.empty() && part.content_type.empty()) return part.name + "=" + part.bytes;
    // The digest keeps raw media bytes out of failure messages. `std::hash` is only sure to repeat
    // within one run, which is enough because both sides are computed in the same process.
    return part.name + " " + part.file_name + " " + part.content_type + " " + std::to_string(part.bytes.size()) +
           " bytes #" + std::to_string(std::hash<std::string>{}(part.bytes));
}

// Keeps the order received, so comparing two lists checks the order and number of the parts along
// with their content.
std::vector<std::string> shown(const std::vector<RecordedPart>& parts) {
    std::vector<std::string> lines;
    for (const auto& part : parts) lines.push_back(shown(part));
    return lines;
}

// Goes through the same `shown` as a received part, so expected and received lines cannot drift
// apart in format.
std::string text_line(std::string name, std::string value) { return shown(RecordedPart{std::move(name), "", "", std::move(value)}); }

// The media are made once and shared by the tests, which only read them. The double and the client
// are plain members, so GoogleTest's new fixture object for each test brings a double with no
// earlier requests; the check that nothing was sent relies on that.
class VideoAnalysisRequest : public ::testing::Test {
protected:
    // `path` and `file` dereference `media_`, so they work only between this call and the
    // teardown, not in static initialisers or test parameters.
    static void SetUpTestSuite() { media_ = std::make_unique<VideoMedia>(); }
    static void TearDownTestSuite() { media_.reset(); }

    static const VideoMedia& media() { return *media_; }
    static std::string path(std::string_view name) { return media_->path(name); }

    // A file part of the media file `name`, under the file name it is sent with.
    static std::string file(std::string part, std::string_view name, std::string type,
                            std::optional<std::string> sent_as = std::nullopt) {
        // `name` chooses the bytes on disk while `sent_as` replaces only the name on the wire. For
        // a nameless picture the bytes are those of the JPEG copy and the name is, for example,
        // `base.png`.
        return shown(RecordedPart{std::move(part), sent_as.value_or(std::string(name)), std::move(type),
                                  media_->bytes(name)});
    }

    // The extra slash checks how base and path are joined: the error texts expected further down
    // hold `base_url()` followed directly by the path, with a single slash between them.
    AnalysisTarget target() const { return {cloud_.base_url() + "/", "tok-video-analysis-5d21"}; }

    // Sends the request; the parts the cloud received, which accepted them.
    std::vector<std::string> sent(const Result<http::Request>& request, const std::string& path) {
        // The function returns a value, so the ASSERT macros, which return nothing, cannot be
        // used. Each early exit records a failure and returns an empty list, and the caller's
        // comparison then runs on that.
        if (!request) {
            ADD_FAILURE() << request.message();
            return {};
        }
        // Several tests send to the same path in a loop, so the count before the send is needed to
        // tell this request from the earlier ones. On the third round `before` is 2 and exactly 3
        // must be recorded afterwards.
        const std::size_t before = cloud_.requests_to("POST", path).size();
        const http::Outcome outcome = client_.send(*request);
        if (!outcome) {
            ADD_FAILURE() << outcome.failure().text();
            return {};
        }
        EXPECT_EQ(outcome->status, 200) << outcome->body;
        const auto received = cloud_.requests_to("POST", path);
        if (received.size() != before + 1) {
            ADD_FAILURE() << "the cloud received " << received.size() - before << " requests";
            return {};
        }
        // With exactly one new request confirmed, the last recorded one is the request just sent.
        return shown(received.back().parts);
    }

    // Without further changes these values give eight leading parts: seven texts, with
    // `subtitlesEnabled` sent although it is not set here, and then the base image. Tests that
    // look only at later parts skip by that count.
    static MainProductVideoScriptValues script_values() {
        MainProductVideoScriptValues values;
        values.base_image_path = path("base.png");
        values.composition_modules = {"opening", "close-up"};
        values.duration_seconds = 10;
        values.generation_language = "en";
        values.narration_enabled = true;
        values.product_name = "Thermos";
        values.selling_points = "keeps warm";
        return values;
    }

    // These give ten texts and the base image, so what a test adds begins at index 11.
    static SpokenCommerceVideoPromptValues spoken_values() {
        SpokenCommerceVideoPromptValues values;
        values.base_image_path = path("base.png");
        values.product_name = "Thermos";
        values.selling_points = "keeps warm";
        values.generation_language = "en";
        values.duration_seconds = 20;
        values.resolution = "1080p";
        values.ratio = "9:16";
        values.host_gender_label = "female";
        values.host_skin_label = "fair";
        values.host_age_label = "30";
        values.host_race_label = "asian";
        return values;
    }

    // These give three texts and the base image, so the reference video stands at index 4.
    static ViralVideoReplicaStoryboardValues replica_values() {
        ViralVideoReplicaStoryboardValues values;
        values.reference_video = path("clip.mp4");
        values.base_image_path = path("base.png");
        values.product_name = "Thermos";
        values.selling_points = "keeps warm";
        values.duration_seconds = 8;
        return values;
    }

    // The parts from `first` on.
    static std::vector<std::string> from(const std::vector<std::string>& parts, std::size_t first) {
        // A failed `sent` returns an empty list, and stepping past its end would be undefined
        // behaviour. The guard returns nothing instead, so the test goes on with the failure
        // already recorded.
        if (first > parts.size()) return {};
        return {parts.begin() + static_cast<std::ptrdiff_t>(first), parts.end()};
    }

    static inline std::unique_ptr<VideoMedia> media_;
    CloudDouble cloud_;
    http::Client client_;
};

// Fixes the whole order once: texts, base image, first frame, extra files, then one text with all
// extra addresses, and the prompt language last. The addresses are gathered after the files even
// though the input lists them around `extra0.png`.
TEST_F(VideoAnalysisRequest, MainScriptSendsTextsThenImagesInOrder) {
    auto values = script_values();
    values.base_image_path = path("photo.bmp");
    values.first_frame = path("front.JPG");
    values.extra_product_images = {"https://cdn.example/a.png", path("extra0.png"), "http://cdn.example/b.png"};
    // An empty list is still sent, as the JSON text `[]`. The negative duration after it also goes
    // out unchanged, so the request builder applies no range check.
    values.composition_modules = {};
    values.duration_seconds = -3;
    values.narration_enabled = false;
    values.subtitles_enabled = false;
    values.product_name = "保温杯 \"Pro\"";
    // Blanks and tabs at both ends are trimmed from the prompt language, giving `ja-JP`. One that
    // is blank throughout gives no part at all, as the spoken prompt test shows.
    values.prompt_language = "  ja-JP\t";

    EXPECT_EQ(sent(generate_main_product_video_script_request(target(), values), kScriptPath),
              (std::vector<std::string>{
                  text_line("compositionModules", "[]"),
                  text_line("durationSeconds", "-3"),
                  text_line("generationLanguage", "en"),
                  text_line("narrationEnabled", "false"),
                  text_line("subtitlesEnabled", "false"),
                  text_line("productName", "保温杯 \"Pro\""),
                  text_line("sellingPoints", "keeps warm"),
                  file("baseImage", "photo.bmp", "image/png"),
                  file("firstFrameImage", "front.JPG", "image/jpeg"),
                  file("extraProductImage", "extra0.png", "image/png"),
                  text_line("extraProductImageUrls", R"(["https://cdn.example/a.png","http://cdn.example/b.png"])"),
                  text_line("promptLanguage", "ja-JP"),
              }));
}

// A first frame takes one of eight picture places, whether it is a file or an address: eight
// extras go without one and seven with one.
TEST_F(VideoAnalysisRequest, MainScriptSendsSeventhOrEighthExtraByItsFirstFrame) {
    // Ten local files; the last two cannot be read, so a walk past its cap would fail.
    auto extras = media().extras(8);
    // These stand at positions 8 and 9. In the seven-extra cases `extra7.png` is left out too; it
    // is readable, so there the comparison of parts, not a read error, would catch a cap that is
    // one too high.
    extras.insert(extras.end(), {kUnreadable, kUnreadable});
    struct Case {
        std::optional<std::string> first_frame;
        std::vector<std::string> first_frame_parts;
        int extras_sent;
    };
    const Case cases[] = {
        {std::nullopt, {}, 8},
        {"https://cdn.example/first.png", {text_line("firstFrameImageUrl", "https://cdn.example/first.png")}, 7},
        {path("front.JPG"), {file("firstFrameImage", "front.JPG", "image/jpeg")}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_frame.value_or("no first frame"));
        auto values = script_values();
        values.first_frame = c.first_frame;
        values.extra_product_images = extras;
        // The first frame's part, if there is one, comes before the extras, so the expected list
        // starts with it.
        std::vector<std::string> expected = c.first_frame_parts;
        for (int index = 0; index < c.extras_sent; ++index) {
            const std::string name = "extra" + std::to_string(index) + ".png";
            expected.push_back(file("extraProductImage", name, "image/png"));
        }
        // The texts and the base image come first.
        EXPECT_EQ(from(sent(generate_main_product_video_script_request(target(), values), kScriptPath), 8), expected);
    }
}

// The cap counts addresses and files together but not skipped entries. In the second case the
// address is one, the missing path and the folder count for nothing, and `extra0.png` and
// `front.JPG` make three, so the unreadable entry after them is not opened.
TEST_F(VideoAnalysisRequest, SpokenPromptTakesThreeExtraImagesCountingOnlyThoseTaken) {
    struct Case {
        std::string label;
        std::vector<std::string> extras;
        std::vector<std::string> expected;  // after the base image
    };
    const Case cases[] = {
        {"five files",
         {path("extra0.png"), path("extra1.png"), path("extra2.png"), kUnreadable, kUnreadable},
         {file("extraProductImage", "extra0.png", "image/png"), file("extraProductImage", "extra1.png", "image/png"),
          file("extraProductImage", "extra2.png", "image/png")}},
        {"an address, a missing path, a folder, three files",
         {"https://cdn.example/a.png", path("missing.png"), path("folder.png"), path("extra0.png"),
          path("front.JPG"), kUnreadable},
         {file("extraProductImage", "extra0.png", "image/png"), file("extraProductImage", "front.JPG", "image/jpeg"),
          text_line("extraProductImageUrls", R"(["https://cdn.example/a.png"])")}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto values = spoken_values();
        values.extra_product_images = c.extras;
        // Skips the ten texts and the base image.
        EXPECT_EQ(from(sent(generate_spoken_commerce_video_prompt_request(target(), values), kSpokenPath), 11),
                  c.expected);
    }
}

// Empty texts such as `resolution` and a zero duration are sent as they are, not dropped. The
// prompt language is the exception: blank after trimming, it leaves no part, so the list ends with
// the base image.
TEST_F(VideoAnalysisRequest, SpokenPromptSendsEveryTextAsGiven) {
    auto values = spoken_values();
    values.base_image_path = path("front.JPG");
    values.host_skin_label = "";
    values.resolution = "";
    values.duration_seconds = 0;
    values.prompt_language = " \t ";
    EXPECT_EQ(sent(generate_spoken_commerce_video_prompt_request(target(), values), kSpokenPath),
              (std::vector<std::string>{
                  text_line("productName", "Thermos"),
                  text_line("sellingPoints", "keeps warm"),
                  text_line("generationLanguage", "en"),
                  text_line("durationSeconds", "0"),
                  text_line("resolution", ""),
                  text_line("ratio", "9:16"),
                  text_line("hostGenderLabel", "female"),
                  text_line("hostSkinLabel", ""),
                  text_line("hostAgeLabel", "30"),
                  text_line("hostRaceLabel", "asian"),
                  file("baseImage", "front.JPG", "image/jpeg"),
              }));
}

// The reference keeps its place right after the base image in both forms: a file goes as
// `referenceVideo`, an address as the text `referenceVideoUrl`. The character image follows the
// extras and their addresses, and the prompt language closes the request.
TEST_F(VideoAnalysisRequest, ViralReplicaSendsTheReferenceAfterTheBaseImage) {
    struct Case {
        std::string label;
        std::string reference;
        std::optional<std::string> character;
        std::optional<std::string> prompt_language;
        std::vector<std::string> expected;  // after the texts
    };
    const Case cases[] = {
        {"a local video, mixed extras, a character",
         path("clip.MOV"),
         path("front.JPG"),
         "  zh-CN ",
         {file("baseImage", "base.png", "image/png"), file("referenceVideo", "clip.MOV", "video/quicktime"),
          file("extraProductImage", "extra0.png", "image/png"), file("extraProductImage", "extra1.png", "image/png"),
          text_line("extraProductImageUrls", R"(["https://cdn.example/a.png"])"),
          file("referenceImage", "front.JPG", "image/jpeg"), text_line("promptLanguage", "zh-CN")}},
        {"an address, nothing optional",
         "https://cdn.example/viral.mp4",
         std::nullopt,
         "   ",
         {file("baseImage", "base.png", "image/png"), text_line("referenceVideoUrl", "https://cdn.example/viral.mp4"),
          file("extraProductImage", "extra0.png", "image/png"), file("extraProductImage", "extra1.png", "image/png"),
          text_line("extraProductImageUrls", R"(["https://cdn.example/a.png"])")}},
        {"a webm video", path("clip.webm"), std::nullopt, std::nullopt,
         {file("baseImage", "base.png", "image/png"), file("referenceVideo", "clip.webm", "image/png"),
          file("extraProductImage", "extra0.png", "image/png"), file("extraProductImage", "extra1.png", "image/png"),
          text_line("extraProductImageUrls", R"(["https://cdn.example/a.png"])")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto values = replica_values();
        values.reference_video = c.reference;
        values.character_image_path = c.character;
        values.prompt_language = c.prompt_language;
        // The cap of three holds here too, with the address counted: `extra0.png`, the address and
        // `extra1.png` fill it, so the unreadable fourth entry must stay unread or the request
        // would fail to build.
        values.extra_product_images = {path("extra0.png"), "https://cdn.example/a.png", path("extra1.png"),
                                       kUnreadable};
        std::vector<std::string> expected{text_line("durationSeconds", "8"), text_line("productName", "Thermos"),
                                          text_line("sellingPoints", "keeps warm")};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(sent(generate_viral_video_replica_storyboard_prompt_request(target(), values), kReplicaPath),
                  expected);
    }
}

// The duration is written with the fewest digits that give the number back, without an exponent
// and without a trailing `.0`. So 15.0 becomes `15`, 1e-7 becomes `0.0000001`, and 1e21 becomes a
// one followed by 21 zeros.
TEST_F(VideoAnalysisRequest, ReplaceStoryboardWritesItsDurationPositionally) {
    struct Case {
        double seconds;
        std::string sent;
    };
    const Case cases[] = {
        {15, "15"},
        {15.0, "15"},
        {7.5, "7.5"},
        {0.25, "0.25"},
        {-3, "-3"},
        {0, "0"},
        {0.1, "0.1"},
        {1e-7, "0.0000001"},
        {123456789.125, "123456789.125"},
        {1e21, "1" + std::string(21, '0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        EXPECT_EQ(sent(generate_video_product_replace_storyboard_script_request(target(), path("clip.mp4"), "水杯",
                                                                                c.seconds),
                       kReplacePath),
                  (std::vector<std::string>{text_line("durationSeconds", c.sent), text_line("replaceSubjectName", "水杯"),
                                            file("referenceVideo", "clip.mp4", "video/mp4")}));
    }
}

// An empty subject still goes as a part with no value. The type depends on the extension alone, so
// the webm video is sent as `image/png` rather than refused.
TEST_F(VideoAnalysisRequest, ReplaceStoryboardSendsAnEmptySubjectAndAnyVideoType) {
    struct Case {
        std::string video;
        std::string type;
    };
    const Case cases[] = {{"clip.MOV", "video/quicktime"}, {"clip.webm", "image/png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.video);
        EXPECT_EQ(sent(generate_video_product_replace_storyboard_script_request(target(), path(c.video), "", 5),
                       kReplacePath),
                  (std::vector<std::string>{text_line("durationSeconds", "5"), text_line("replaceSubjectName", ""),
                                            file("referenceVideo", c.video, c.type)}));
    }
}

// The fallback name decides the type as well: the JPEG bytes go out unchanged but are labelled
// `image/png`, because each fallback picture name ends in `.png`.
TEST_F(VideoAnalysisRequest, FilesWithoutAUsableNameGoUnderTheirFallbacks) {
    auto script = script_values();
    script.base_image_path = path(kNamelessImage);
    script.first_frame = path(kNamelessImage);
    script.extra_product_images = {path(kNamelessImage)};
    // Skips only the seven texts, since the base image itself is under test here.
    EXPECT_EQ(from(sent(generate_main_product_video_script_request(target(), script), kScriptPath), 7),
              (std::vector<std::string>{file("baseImage", kNamelessImage, "image/png", "base.png"),
                                        file("firstFrameImage", kNamelessImage, "image/png", "first_frame.png"),
                                        file("extraProductImage", kNamelessImage, "image/png", "extra.png")}));

    auto replica = replica_values();
    replica.reference_video = path(kNamelessVideo);
    replica.character_image_path = path(kNamelessImage);
    // Skips three texts and the base image, which has an ordinary name in these values.
    EXPECT_EQ(from(sent(generate_viral_video_replica_storyboard_prompt_request(target(), replica), kReplicaPath), 4),
              (std::vector<std::string>{file("referenceVideo", kNamelessVideo, "video/mp4", "ref.mp4"),
                                        file("referenceImage", kNamelessImage, "image/png", "character.png")}));
}

// The files are read while the request is being built, so a read error comes back from the builder
// itself and there is no request to hand to the client.
TEST_F(VideoAnalysisRequest, AFileThatCannotBeReadEndsTheCallBeforeAnythingIsSent) {
    struct Case {
        std::string label;
        // Holds the call back until the loop runs it, under its own trace label, and gives the
        // four builders with their different arguments one common type.
        std::function<Result<http::Request>()> request;
        std::string text;
    };
    // Starts from values that would succeed and lets the case change one field, so the error can
    // only come from that field. `change` is captured by value because the returned lambda
    // outlives this call.
    auto script = [this](std::function<void(MainProductVideoScriptValues&)> change) {
        return [this, change] {
            auto values = script_values();
            change(values);
            return generate_main_product_video_script_request(target(), values);
        };
    };
    // Takes the whole list of extras, since the position of an entry in that list is what these
    // cases check.
    auto spoken = [this](std::vector<std::string> extras) {
        return [this, extras] {
            auto values = spoken_values();
            values.extra_product_images = extras;
            return generate_spoken_commerce_video_prompt_request(target(), values);
        };
    };
    auto replica = [this](std::function<void(ViralVideoReplicaStoryboardValues&)> change) {
        return [this, change] {
            auto values = replica_values();
            change(values);
            return generate_viral_video_replica_storyboard_prompt_request(target(), values);
        };
    };
    auto replace = [this](std::string video) {
        return [this, video] {
            return generate_video_product_replace_storyboard_script_request(target(), video, "cup", 5);
        };
    };
    const Case cases[] = {
        {"base image missing", script([](auto& v) { v.base_image_path = path("missing.png"); }),
         "failed to read base image file: " + kMissingText},
        {"base image with blanks around it", script([](auto& v) { v.base_image_path = " " + path("base.png"); }),
         "failed to read base image file: " + kMissingText},
        {"first frame with a capital scheme", script([](auto& v) { v.first_frame = "HTTPS://cdn.example/first.png"; }),
         "failed to read first frame image file: " + kMissingText},
        {"first frame a folder", script([](auto& v) { v.first_frame = path("folder.png"); }),
         "failed to read first frame image file: Is a directory (os error 21)"},
        {"third extra unreadable",
         script([](auto& v) { v.extra_product_images = {path("extra0.png"), path("extra1.png"), kUnreadable}; }),
         "failed to read extra image 2: " + kUnreadableText},
        {"skipped entries keep their positions", spoken({path("missing.png"), path("extra0.png"), kUnreadable}),
         "failed to read extra image 2: " + kUnreadableText},
        {"second extra unreadable", spoken({"https://cdn.example/a.png", kUnreadable}),
         "failed to read extra image 1: " + kUnreadableText},
        {"reference video with a capital scheme",
         replica([](auto& v) { v.reference_video = "HTTPS://cdn.example/viral.mp4"; }),
         "failed to read reference video file: " + kMissingText},
        {"reference video unreadable", replica([](auto& v) { v.reference_video = kUnreadable; }),
         "failed to read reference video file: " + kUnreadableText},
        {"character image as an address",
         replica([](auto& v) { v.character_image_path = "https://cdn.example/character.png"; }),
         "failed to read character image: " + kMissingText},
        {"replica extra unreadable",
         replica([](auto& v) { v.extra_product_images = {path("extra0.png"), kUnreadable}; }),
         "failed to read extra image 1: " + kUnreadableText},
        {"replace storyboard video blank", replace("   "), "failed to read reference video file: " + kMissingText},
        {"replace storyboard video with blanks around it", replace(path("clip.mp4") + " "),
         "failed to read reference video file: " + kMissingText},
        {"replace storyboard video a folder", replace(path("folder.png")),
         "failed to read reference video file: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto request = c.request();
        // Must stop the test here, because a request that was built has no error message to
        // compare.
        ASSERT_FALSE(request);
        EXPECT_EQ(request.message(), c.text);
    }
    // Checked once after the loop: the double belongs to this test alone, so an empty record
    // covers all the cases.
    EXPECT_TRUE(cloud_.requests().empty());
}

// Each step of an exchange that fails, for the main video script.
TEST_F(VideoAnalysisRequest, EachFailingStepHasItsText) {
    const AnalysisEndpoint& endpoint = analysis_endpoint("generate_main_product_video_script");
    // A short limit stands in for the endpoint's two minutes.
    auto outcome_for = [&](const AnalysisTarget& to) -> Result<ProductScenePromptResponse> {
        // The builder's result has another type than the reply, so its error is rewrapped to come
        // out the same way. The limit can only be shortened on a finished request, between
        // building and sending; without this the slow and stalled steps would wait for the full
        // limit.
        auto request = generate_main_product_video_script_request(to, script_values());
        if (!request) return Error{request.message()};
        request->limits->total = 1s;
        return analysis_reply<ProductScenePromptResponse>(endpoint, client_.send(*request), to.access_token);
    };
    const std::string address = cloud_.base_url() + kScriptPath;

    // Filled in by `listen_on_loopback`. Closing the listening socket at once leaves a port number
    // that was just free and has no listener, so the connection is refused straight away.
    int closed_port = 0;
    ::close(testing::listen_on_loopback(closed_port));
    const std::string refused_address = "http://127.0.0.1:" + std::to_string(closed_port) + "/api";
    auto refused = outcome_for({refused_address, "tok-video-analysis-5d21"});
    EXPECT_EQ(refused.message(), "failed to generate main product video script: error sending request for url (" +
                                     refused_address + kScriptPath + ")");

    // The answer would take ten minutes, so the one-second limit ends the wait first. A timeout
    // before any answer gets the same text as a refused connection.
    cloud_.queue("POST", kScriptPath, {CloudAnswer::slow(10min, CloudAnswer::json(R"({"prompt":"late"})"))});
    EXPECT_EQ(outcome_for(target()).message(),
              "failed to generate main product video script: error sending request for url (" + address + ")");

    // This failure counts as one in reading the response, so the text starts with "failed to read"
    // and not "failed to generate". The cut-off body that follows gives the same text.
    testing::EndlessServer stalling;
    stalling.stall("/api" + kScriptPath);
    auto stalled = outcome_for({stalling.origin() + "/api", "tok-video-analysis-5d21"});
    EXPECT_EQ(stalled.message(), "failed to read main product video script response: request or response body "
                                 "error for url (" + stalling.origin() + "/api" + kScriptPath + ")");

    cloud_.queue("POST", kScriptPath, {CloudAnswer::cut_off(R"({"prompt":"a script cut short"})", 9)});
    EXPECT_EQ(outcome_for(target()).message(),
              "failed to read main product video script response: request or response body error for url (" +
                  address + ")");

    // Each of these characters takes three bytes in UTF-8, so the test tells a limit in characters
    // from one in bytes: the expected 1200 characters are 3600 bytes, and a cut at 1200 bytes
    // would keep only 400.
    std::string long_body;
    for (int index = 0; index < 5000; ++index) long_body += "错";
    cloud_.queue("POST", kScriptPath, {CloudAnswer::status_only(500, long_body)});
    std::string first_1200;
    for (int index = 0; index < 1200; ++index) first_1200 += "错";
    EXPECT_EQ(outcome_for(target()).message(), "cloud main product video script failed (500): " + first_1200);

    // The page is 313 characters long and the message keeps the first 240, which is `<html>` and
    // 234 of the x's. The parser's own words stand in between, so only the start and the end of
    // the message are compared.
    const std::string page = "<html>" + std::string(300, 'x') + "</html>";
    cloud_.queue("POST", kScriptPath, {CloudAnswer::status_only(200, page)});
    auto not_json = outcome_for(target());
    ASSERT_FALSE(not_json);
    EXPECT_TRUE(not_json.message().starts_with("failed to parse main product video script response: "))
        << not_json.message();
    EXPECT_TRUE(not_json.message().ends_with("; body=" + page.substr(0, 240))) << not_json.message();
}

// Unknown fields are ignored and an empty prompt is accepted, but a missing, null or repeated
// `prompt`, or anything after the value, makes the reply fail. Field names are matched with their
// case.
TEST_F(VideoAnalysisRequest, ThePromptReplyIsReadStrictly) {
    const AnalysisEndpoint& endpoint = analysis_endpoint("generate_viral_video_replica_storyboard_prompt");
    struct Case {
        std::string body;
        std::optional<std::string> prompt;  // none: the reply does not decode
        std::string message;
    };
    // A list with one element stands for the object, its element being the prompt. Columns count
    // from 1 and point to where the error is noticed: a missing field at the closing brace, column
    // 12 for `{"shots":[]}`, and a duplicate after its second value, column 26.
    const Case cases[] = {
        {R"({"prompt":"镜头一\n特写","shots":[1,2]})", "镜头一\n特写", ""},
        {R"({"prompt":""})", "", ""},
        {R"( ["as a list"] )", "as a list", ""},
        {R"({"shots":[]})", std::nullopt, "missing field `prompt` at line 1 column 12"},
        {R"({"Prompt":"x"})", std::nullopt, "missing field `prompt` at line 1 column 14"},
        {R"({"prompt":null})", std::nullopt, "invalid type: null, expected a string at line 1 column 14"},
        {R"({"prompt":"a","prompt":"b"})", std::nullopt, "duplicate field `prompt` at line 1 column 26"},
        {R"({"prompt":"a"} and more)", std::nullopt,
         "syntax error while parsing value - invalid literal; last read: '\"a\"} a'; expected end of input at line 1 "
         "column 16"},
        {"[]", std::nullopt,
         "invalid length 0, expected struct ProductScenePromptResponse with 1 element at line 1 column 2"},
        {"", std::nullopt,
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column "
         "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Set anew for each case, before the request goes out, so each round reads its own body.
        cloud_.set_analysis_reply(kReplicaPath, c.body);
        auto request = generate_viral_video_replica_storyboard_prompt_request(target(), replica_values());
        ASSERT_TRUE(request) << request.message();
        auto reply = analysis_reply<ProductScenePromptResponse>(endpoint, client_.send(*request), "");
        if (c.prompt) {
            ASSERT_TRUE(reply) << reply.message();
            EXPECT_EQ(reply->prompt, *c.prompt);
        } else {
            ASSERT_FALSE(reply);
            // Each body here is shorter than the 240 characters a message keeps, so it is expected
            // in full.
            EXPECT_EQ(reply.message(),
                      "failed to parse viral replica prompt response: " + c.message + "; body=" + c.body);
        }
    }
}

// What the commands clean before anything is read, through the serve mode.
TEST(VideoAnalysisCommand, BlankValuesAreCleanedOrRefusedBeforeAnythingIsRead) {
    TempFolder folder;
    CloudDouble cloud;
    VideoMedia media;
    // The commands run in a separate process, which reaches the double only through this variable,
    // so the double has to exist before the process starts.
    testing::ServeProcess serve(folder, {{"CLOUD_API_BASE_URL", cloud.base_url()}});
    ASSERT_EQ(serve.call_json("set_workspace_directory", {{"path", (folder / "workspace").string()}}).first, 200);
    // Takes the payload by value so that the token can be added to a copy, then wraps it under
    // `payload`. The result is a pair of status and JSON body.
    auto call = [&](const std::string& command, nlohmann::json payload) {
        payload["accessToken"] = "tok-video-analysis-5d21";
        return serve.call_json(command, {{"payload", payload}});
    };

    // The base image is missing on purpose: if it were read first, the error would be about that
    // file. Getting the text for the reference video shows that the blank check comes before any
    // read.
    const auto blank_reference = call("generate_viral_video_replica_storyboard_prompt",
                                      {{"referenceVideoPath", " \t\n "},
                                       {"baseImagePath", media.path("missing.png")},
                                       {"durationSeconds", 5},
                                       {"productName", "cup"},
                                       {"sellingPoints", "light"}});
    EXPECT_EQ(blank_reference, std::make_pair(400, nlohmann::json("缺少参考视频。")));
    // Unlike the replica command, this one has no text of its own for a blank video: the value
    // goes on as a path and fails as a missing file.
    const auto blank_video = call("generate_video_product_replace_storyboard_script",
                                  {{"referenceVideoPath", "  "}, {"durationSeconds", 5}, {"replaceSubjectName", "cup"}});
    EXPECT_EQ(blank_video, std::make_pair(400, nlohmann::json("failed to read reference video file: " + kMissingText)));
    EXPECT_TRUE(cloud.requests_to("POST", kReplicaPath).empty());
    EXPECT_TRUE(cloud.requests_to("POST", kReplacePath).empty());

    // A blank first frame is none: eight extra images go. Blank extra entries
    // are dropped before the walk, and a blank character image is none.
    nlohmann::json extras = nlohmann::json::array({"", "  "});
    for (const auto& extra : media.extras(8)) extras.push_back(extra);
    extras.push_back(kUnreadable);
    const auto script = call("generate_main_product_video_script", {{"baseImagePath", media.path("base.png")},
                                                                    {"firstFrameImagePath", " \t "},
                                                                    {"extraProductImagePaths", extras},
                                                                    {"compositionModules", nlohmann::json::array()},
                                                                    {"durationSeconds", 10},
                                                                    {"generationLanguage", "en"},
                                                                    {"narrationEnabled", false},
                                                                    {"productName", "cup"},
                                                                    {"sellingPoints", "light"}});
    EXPECT_EQ(script.first, 200) << script.second;
    const auto replica = call("generate_viral_video_replica_storyboard_prompt",
                              {{"referenceVideoPath", media.path("clip.mp4")},
                               {"baseImagePath", media.path("base.png")},
                               {"extraProductImagePaths", {" ", media.path("extra0.png")}},
                               {"characterImagePath", "   "},
                               {"durationSeconds", 5},
                               {"productName", "cup"},
                               {"sellingPoints", "light"}});
    EXPECT_EQ(replica.first, 200) << replica.second;

    // Joins the parts of all requests to the path, so a second request would lengthen the list and
    // fail the comparison. A text part has no file name, which is why its expected entry ends in a
    // blank.
    auto names_of = [&](const std::string& path) {
        std::vector<std::string> names;
        for (const auto& request : cloud.requests_to("POST", path))
            for (const auto& part : request.parts) names.push_back(part.name + " " + part.file_name);
        return names;
    };
    // `subtitlesEnabled` is expected although the payload does not give it: the command fills in a
    // value and the part is still sent.
    std::vector<std::string> script_parts = {
        "compositionModules ", "durationSeconds ", "generationLanguage ", "narrationEnabled ", "subtitlesEnabled ",
        "productName ", "sellingPoints ", "baseImage base.png"};
    for (int index = 0; index < 8; ++index)
        script_parts.push_back("extraProductImage extra" + std::to_string(index) + ".png");
    EXPECT_EQ(names_of(kScriptPath), script_parts);
    // No `referenceImage` and no address text: the blank character image and the blank extra leave
    // no trace in the request.
    EXPECT_EQ(names_of(kReplicaPath),
              (std::vector<std::string>{"durationSeconds ", "productName ", "sellingPoints ", "baseImage base.png",
                                        "referenceVideo clip.mp4", "extraProductImage extra0.png"}));
}

}  // namespace
}  // namespace vantro::infra::cloud_api
