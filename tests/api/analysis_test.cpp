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

ExpectedPart text(std::string name, std::string value) { return {std::move(name), "", "", std::move(value)}; }
ExpectedPart file(const Media& media, std::string name, std::string_view file_name, std::string content_type) {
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
    all.push_back({"analyze_product_image",
                   [](const Media& media) {
                       return nlohmann::json{{"imagePath", media.path("base.png")}, {"generationLanguage", " zh-CN\n"}};
                   },
                   "/analysis/product-image",
                   [](const Media& media) {
                       return std::vector{text("platform", "taobao"), file(media, "image", "base.png", "image/png"),
                                          text("generationLanguage", "zh-CN")};
                   },
                   R"({"sellingPoints":"长效保温","extra":[1],"productName":"保温杯"})",
                   R"({"productName":"保温杯","sellingPoints":"长效保温"})"});
    // The blank first entry is dropped before the three places are counted,
    // so all three entries after it are used; files go before the addresses.
    all.push_back({"generate_selling_point_conversion_prompt",
                   [](const Media& media) {
                       return nlohmann::json{{"baseImagePath", media.path("base.png")},
                                             {"extraProductImagePaths",
                                              {"  ", " https://cdn.example.com/side.png ", media.path("extra.webp"),
                                               media.path("scene.JPG")}},
                                             {"platformId", "amazon"},
                                             {"generationLanguage", "en"},
                                             {"aspectRatio", "1:1"},
                                             {"productName", " Cup "},
                                             {"targetSellingPoint", ""},
                                             {"promptLanguage", " en "}};
                   },
                   "/analysis/selling-point-conversion-prompt",
                   [](const Media& media) {
                       return std::vector{text("platformId", "amazon"),
                                          text("generationLanguage", "en"),
                                          text("aspectRatio", "1:1"),
                                          text("productName", " Cup "),
                                          text("targetSellingPoint", ""),
                                          file(media, "baseImage", "base.png", "image/png"),
                                          text("promptLanguage", "en"),
                                          file(media, "extraProductImage", "extra.webp", "image/webp"),
                                          file(media, "extraProductImage", "scene.JPG", "image/jpeg"),
                                          text("extraProductImageUrls", R"(["https://cdn.example.com/side.png"])")};
                   },
                   R"({"prompt":""})", R"({"prompt":""})"});
    all.push_back({"generate_product_scene_prompt",
                   [](const Media& media) {
                       return nlohmann::json{{"baseImagePath", media.path("base.png")},
                                             {"sceneImagePath", media.path("scene.JPG")},
                                             {"promptLanguage", nullptr}};
                   },
                   "/analysis/product-scene-prompt",
                   [](const Media& media) {
                       return std::vector{file(media, "baseImage", "base.png", "image/png"),
                                          file(media, "sceneImage", "scene.JPG", "image/jpeg")};
                   },
                   R"({"prompt":"  warm light\n"})", R"({"prompt":"  warm light\n"})"});
    all.push_back({"generate_ecom_model_display_prompt",
                   [](const Media& media) {
                       return nlohmann::json{{"baseImagePath", media.path("base.png")},
                                             {"referenceImagePath", media.path("model.jpeg")},
                                             {"sceneImagePath", media.path("scene.JPG")},
                                             {"productName", "保温杯 \"Pro\""},
                                             {"sellingPoints", ""},
                                             {"promptLanguage", "zh-CN"}};
                   },
                   "/analysis/ecom-model-display-prompt",
                   [](const Media& media) {
                       return std::vector{text("productName", "保温杯 \"Pro\""),
                                          text("sellingPoints", ""),
                                          file(media, "baseImage", "base.png", "image/png"),
                                          file(media, "referenceImage", "model.jpeg", "image/jpeg"),
                                          text("promptLanguage", "zh-CN"),
                                          file(media, "sceneImage", "scene.JPG", "image/jpeg")};
                   },
                   R"(["a model by the window"])", R"({"prompt":"a model by the window"})"});

    // ---- Plans, product set and detail screen ----
    // (second group)

    // ---- Video scripts and storyboards ----
    // (third group)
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
