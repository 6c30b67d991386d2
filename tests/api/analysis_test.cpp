// The analysis commands through the serve mode of the real executable, as
// the page calls them, against the cloud double: for every command the
// address, the headers, every part in wire order (bytes equal to the
// files'), and the exact JSON the page receives.
#include "api/analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cloud_double.h"
#include "support/file_contents.h"
#include "support/image_fixtures.h"
#include "support/media_fixtures.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::api::analysis {
namespace {

using testing::CloudDouble;
using testing::RecordedPart;
using testing::RecordedRequest;
using testing::ServeProcess;
using testing::TempFolder;

constexpr std::string_view kToken = "tok-analysis-7f3a9c";

// Real local media the commands send: pictures made with libvips, short
// videos made with ffmpeg.
struct Media {
    explicit Media(const TempFolder& folder) : root(folder / "media") {
        std::filesystem::create_directories(root);
        testing::write_png(root / "base.png", 24, 16, {200, 40, 40});
        testing::solid_image(16, 16, {10, 120, 10}).jpegsave((root / "scene.JPG").c_str());
        testing::solid_image(12, 20, {30, 30, 220}).jpegsave((root / "model.jpeg").c_str());
        testing::solid_image(10, 10, {90, 90, 90}).webpsave((root / "extra.webp").c_str());
        testing::write_png(root / "reference.png", 8, 8, {250, 250, 0});
        testing::make_video(root / "clip.mp4", {160, 120, 1.0, false, 10});
        testing::make_video(root / "clip.mov", {160, 120, 1.0, false, 10});
    }
    std::string path(std::string_view name) const { return (root / std::string(name)).string(); }
    std::string bytes(std::string_view name) const { return testing::file_contents(root / std::string(name)); }

    std::filesystem::path root;
};

struct ExpectedPart {
    std::string name;
    std::string file_name;     // empty: a text part
    std::string content_type;  // empty: none stated
    std::string bytes;
};

[[maybe_unused]] ExpectedPart text(std::string name, std::string value) { return {std::move(name), "", "", std::move(value)}; }
[[maybe_unused]] ExpectedPart file(const Media& media, std::string name, std::string_view file_name, std::string content_type) {
    return {std::move(name), std::string(file_name), std::move(content_type), media.bytes(file_name)};
}

// One command as the page calls it, and what each side sees.
struct Road {
    std::string command;
    std::function<nlohmann::json(const Media&)> payload;  // without `accessToken`
    std::string path;                                     // below the base path
    std::function<std::vector<ExpectedPart>(const Media&)> parts;
    std::string reply;     // what the cloud answers
    std::string for_page;  // what the page receives, byte for byte
};

std::vector<Road> roads() {
    std::vector<Road> all;
    // ---- Product picture and image prompts ----
    // (first group)

    // ---- Plans, product set and detail screen ----
    // (second group)

    // ---- Video scripts and storyboards ----
    all.push_back(
        {"generate_main_product_video_script",
         [](const Media& m) {
             return nlohmann::json{{"baseImagePath", m.path("scene.JPG")},
                                   {"firstFrameImagePath", "  https://cdn.example/first.png \t"},
                                   {"extraProductImagePaths",
                                    {"  ", " " + m.path("extra.webp") + " ", "https://cdn.example/a.png",
                                     m.path("missing.png"), m.path("model.jpeg")}},
                                   {"compositionModules", {"开场", "卖点\"特写\""}},
                                   {"durationSeconds", 15},
                                   {"generationLanguage", "zh-CN"},
                                   {"narrationEnabled", true},
                                   {"productName", "保温杯"},
                                   {"sellingPoints", "24h keep warm"},
                                   {"promptLanguage", "  en "}};
         },
         "/analysis/main-product-video-script",
         [](const Media& m) {
             return std::vector<ExpectedPart>{
                 text("compositionModules", R"(["开场","卖点\"特写\""])"),
                 text("durationSeconds", "15"),
                 text("generationLanguage", "zh-CN"),
                 text("narrationEnabled", "true"),
                 text("subtitlesEnabled", "true"),
                 text("productName", "保温杯"),
                 text("sellingPoints", "24h keep warm"),
                 file(m, "baseImage", "scene.JPG", "image/jpeg"),
                 text("firstFrameImageUrl", "https://cdn.example/first.png"),
                 file(m, "extraProductImage", "extra.webp", "image/webp"),
                 file(m, "extraProductImage", "model.jpeg", "image/jpeg"),
                 text("extraProductImageUrls", R"(["https://cdn.example/a.png"])"),
                 text("promptLanguage", "en"),
             };
         },
         R"({"prompt":"镜头一：产品旋转","seconds":15})", R"({"prompt":"镜头一：产品旋转"})"});
    all.push_back(
        {"generate_spoken_commerce_video_prompt",
         [](const Media& m) {
             return nlohmann::json{{"baseImagePath", m.path("base.png")},
                                   {"extraProductImagePaths",
                                    {" " + m.path("reference.png"), "https://cdn.example/b.jpg", m.path("model.jpeg"),
                                     m.path("extra.webp")}},
                                   {"productName", "保温杯"},
                                   {"sellingPoints", "24h keep warm"},
                                   {"generationLanguage", "en"},
                                   {"durationSeconds", -5},
                                   {"resolution", "720p"},
                                   {"ratio", "9:16"},
                                   {"hostGenderLabel", "女"},
                                   {"hostSkinLabel", ""},
                                   {"hostAgeLabel", "25-30"},
                                   {"hostRaceLabel", "亚洲"},
                                   {"promptLanguage", nullptr}};
         },
         "/analysis/spoken-commerce-video-prompt-multipart",
         [](const Media& m) {
             return std::vector<ExpectedPart>{
                 text("productName", "保温杯"),
                 text("sellingPoints", "24h keep warm"),
                 text("generationLanguage", "en"),
                 text("durationSeconds", "-5"),
                 text("resolution", "720p"),
                 text("ratio", "9:16"),
                 text("hostGenderLabel", "女"),
                 text("hostSkinLabel", ""),
                 text("hostAgeLabel", "25-30"),
                 text("hostRaceLabel", "亚洲"),
                 file(m, "baseImage", "base.png", "image/png"),
                 file(m, "extraProductImage", "reference.png", "image/png"),
                 file(m, "extraProductImage", "model.jpeg", "image/jpeg"),
                 text("extraProductImageUrls", R"(["https://cdn.example/b.jpg"])"),
             };
         },
         R"({"prompt":""})", R"({"prompt":""})"});
    all.push_back(
        {"generate_viral_video_replica_storyboard_prompt",
         [](const Media& m) {
             return nlohmann::json{{"referenceVideoPath", "  " + m.path("clip.mp4") + "\n"},
                                   {"baseImagePath", m.path("base.png")},
                                   {"extraProductImagePaths", {"   ", m.path("extra.webp")}},
                                   {"characterImagePath", " " + m.path("model.jpeg") + " "},
                                   {"durationSeconds", 0},
                                   {"productName", "杯子"},
                                   {"sellingPoints", "轻"},
                                   {"promptLanguage", "zh-CN"}};
         },
         "/analysis/viral-video-replica-storyboard-prompt-multipart",
         [](const Media& m) {
             return std::vector<ExpectedPart>{
                 text("durationSeconds", "0"),
                 text("productName", "杯子"),
                 text("sellingPoints", "轻"),
                 file(m, "baseImage", "base.png", "image/png"),
                 file(m, "referenceVideo", "clip.mp4", "video/mp4"),
                 file(m, "extraProductImage", "extra.webp", "image/webp"),
                 file(m, "referenceImage", "model.jpeg", "image/jpeg"),
                 text("promptLanguage", "zh-CN"),
             };
         },
         R"({"prompt":"第一镜\n\"复刻\""})", R"({"prompt":"第一镜\n\"复刻\""})"});
    all.push_back(
        {"generate_video_product_replace_storyboard_script",
         [](const Media& m) {
             return nlohmann::json{{"referenceVideoPath", m.path("clip.mov")},
                                   {"durationSeconds", 7.5},
                                   {"replaceSubjectName", "水杯"}};
         },
         "/analysis/video-product-replace-storyboard-script-multipart",
         [](const Media& m) {
             return std::vector<ExpectedPart>{
                 text("durationSeconds", "7.5"),
                 text("replaceSubjectName", "水杯"),
                 file(m, "referenceVideo", "clip.mov", "video/quicktime"),
             };
         },
         R"({"prompt":"shot 1: the bottle stands where the cup stood"})",
         R"({"prompt":"shot 1: the bottle stands where the cup stood"})"});
    return all;
}

class AnalysisRoad : public ::testing::Test {
protected:
    AnalysisRoad()
        : media_(folder_), serve_(folder_, {{"CLOUD_API_BASE_URL", cloud_.base_url() + "//"}}) {
        const auto workspace = folder_ / "workspace";
        EXPECT_EQ(serve_.call_json("set_workspace_directory", {{"path", workspace.string()}}).first, 200);
    }

    TempFolder folder_;
    CloudDouble cloud_;
    Media media_;
    ServeProcess serve_;
};

TEST_F(AnalysisRoad, EveryCommandSendsItsPartsAndAnswersThePage) {
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.command);
        cloud_.set_analysis_reply(road.path, road.reply);
        nlohmann::json payload = road.payload(media_);
        payload["accessToken"] = kToken;
        auto [status, body] = serve_.call(road.command, nlohmann::json{{"payload", payload}}.dump());
        EXPECT_EQ(status, 200) << body;
        EXPECT_EQ(body, road.for_page);

        const auto received = cloud_.requests_to("POST", road.path);
        ASSERT_EQ(received.size(), 1u);
        const RecordedRequest& request = received.front();
        EXPECT_EQ(request.target, "/api" + road.path);
        EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kToken));
        EXPECT_EQ(request.header("Accept"), "*/*");
        EXPECT_FALSE(request.header("User-Agent"));
        EXPECT_FALSE(request.header("x-locale"));
        const auto expected = road.parts(media_);
        ASSERT_EQ(request.parts.size(), expected.size());
        for (std::size_t index = 0; index < expected.size(); ++index) {
            SCOPED_TRACE(expected[index].name);
            EXPECT_EQ(request.parts[index].name, expected[index].name);
            EXPECT_EQ(request.parts[index].file_name, expected[index].file_name);
            EXPECT_EQ(request.parts[index].content_type, expected[index].content_type);
            EXPECT_TRUE(request.parts[index].bytes == expected[index].bytes);
        }
    }
}

}  // namespace
}  // namespace vantro::api::analysis
