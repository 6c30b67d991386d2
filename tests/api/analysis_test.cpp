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

// Added to each payload as accessToken and expected back in the Authorization header. The expected
// part lists do not contain it and are compared by count, so a token sent as an extra form part
// would fail the test.
constexpr std::string_view kAnalysisToken = "tok-analysis-7f3a9c";

// Real local media the commands send: pictures made with libvips, short
// videos made with ffmpeg.
struct Media {
    // The files are written at construction, so the folder has to exist before this object and
    // stay until the last call has been checked.
    explicit Media(const TempFolder& folder) : root(folder / "media") {
        std::filesystem::create_directories(root);
        testing::write_png(root / "base.png", 24, 16, {200, 40, 40});
        // The upper-case ending here and the ".jpeg" of the next picture are both expected to go
        // out as image/jpeg, so the content type must not hang on letter case or on one spelling.
        testing::solid_image(16, 16, {10, 120, 10}).jpegsave((root / "scene.JPG").c_str());
        testing::solid_image(12, 20, {30, 30, 220}).jpegsave((root / "model.jpeg").c_str());
        testing::solid_image(10, 10, {90, 90, 90}).webpsave((root / "extra.webp").c_str());
        testing::write_png(root / "reference.png", 8, 8, {250, 250, 0});
        testing::make_video(root / "clip.mp4", {160, 120, 1.0, false, 10});
        // Same settings as the clip above in another container: one is expected as video/mp4, this
        // one as video/quicktime.
        testing::make_video(root / "clip.mov", {160, 120, 1.0, false, 10});
    }
    // Joins without looking at the disk; the main product video row uses that to name a
    // "missing.png" that was not written.
    std::string path(std::string_view name) const { return (root / std::string(name)).string(); }
    // Reads the file back from disk, so the expected bytes are those the command had to send, not
    // a copy kept from the time of writing.
    std::string bytes(std::string_view name) const { return testing::file_contents(root / std::string(name)); }

    // Also used as a payload value itself, where a row needs a path that exists but is a folder.
    std::filesystem::path root;
};

// What one part of the multipart request must look like. The empty values are demands too: a text
// part that arrived with a file name or a content type would not match.
struct ExpectedPart {
    std::string name;
    std::string file_name;     // empty: a text part
    std::string content_type;  // empty: none stated
    std::string bytes;
};

ExpectedPart text(std::string name, std::string value) { return {std::move(name), "", "", std::move(value)}; }
// The one file name serves twice, as the name expected on the wire and as the file to read. The
// wire name is therefore the bare name without its folder, with its letter case kept, as in
// "scene.JPG".
ExpectedPart file(const Media& media, std::string name, std::string_view file_name, std::string content_type) {
    return {std::move(name), std::string(file_name), std::move(content_type), media.bytes(file_name)};
}

// One command as the page calls it, and what each side sees.
struct Road {
    std::string command;
    // A function and not a ready value, because the paths are known only once the fixture has made
    // its temporary folder.
    std::function<nlohmann::json(const Media&)> payload;  // without `accessToken`
    std::string path;                                     // below the base path
    // The complete list in wire order. The test compares it by count and then by index, so a part
    // that moved, went missing or was added shows up here.
    std::function<std::vector<ExpectedPart>(const Media&)> parts;
    std::string reply;     // what the cloud answers
    std::string for_page;  // what the page receives, byte for byte
};

// The table the test walks through. Each row has a cloud path of its own, and the test leans on
// that when it expects exactly one request per path; a second row for the same path would need
// another way of counting. Inputs carry blanks, nulls, empty lists and odd numbers on purpose, so
// that each row also pins down how such values travel.
std::vector<Road> roads() {
    std::vector<Road> all;
    // ---- Product picture and image prompts ----
    all.push_back({"analyze_product_image",
                   [](const Media& media) {
                       return nlohmann::json{{"imagePath", media.path("base.png")}, {"generationLanguage", " zh-CN\n"}};
                   },
                   "/analysis/product-image",
                   [](const Media& media) {
                       // The payload names no platform, so the first part is a value the command
                       // fills in itself. The language loses its space and line break on the way.
                       // In the answer the unknown "extra" is gone and productName comes first,
                       // although the cloud sent it last.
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
                       // Free text and settings are treated differently: " Cup " keeps its blanks
                       // and the empty selling point is still a part, while " en " arrives as
                       // "en". The address came before both extra files in the payload but goes
                       // out last, trimmed and wrapped in a JSON array.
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
                       // A null language must leave no part behind, neither an empty one nor the
                       // word "null"; the expected list holds just the two files. The prompt in
                       // the reply keeps its leading blanks and its line break.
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
                       // The scene picture is given before the language here but is expected after
                       // it on the wire, so the order of the parts is the command's own and not
                       // that of the payload.
                       return nlohmann::json{{"baseImagePath", media.path("base.png")},
                                             {"referenceImagePath", media.path("model.jpeg")},
                                             {"sceneImagePath", media.path("scene.JPG")},
                                             {"productName", "保温杯 \"Pro\""},
                                             {"sellingPoints", ""},
                                             {"promptLanguage", "zh-CN"}};
                   },
                   "/analysis/ecom-model-display-prompt",
                   [](const Media& media) {
                       // The cloud answers this row with a bare array instead of an object. Its
                       // single element is read as the first field, so the page still receives it
                       // under "prompt".
                       return std::vector{text("productName", "保温杯 \"Pro\""),
                                          text("sellingPoints", ""),
                                          file(media, "baseImage", "base.png", "image/png"),
                                          file(media, "referenceImage", "model.jpeg", "image/jpeg"),
                                          text("promptLanguage", "zh-CN"),
                                          file(media, "sceneImage", "scene.JPG", "image/jpeg")};
                   },
                   R"(["a model by the window"])", R"({"prompt":"a model by the window"})"});

    // ---- Plans, product set and detail screen ----
    all.push_back({"plan_main_image_types",
                   [](const Media& media) {
                       // nlohmann::json sorts object keys, so the command receives each candidate
                       // with label before value. The expected candidatesJson has value first,
                       // which means the command writes the candidates anew and does not pass the
                       // incoming text through.
                       return nlohmann::json{{"platform", "taobao"},
                                             {"productName", "保温杯"},
                                             {"sellingPoints", "保温 12 小时"},
                                             {"productImagePath", media.path("base.png")},
                                             {"candidates",
                                              {{{"value", "white-background"}, {"label", "白底图"}},
                                               {{"value", "scene"}, {"label", "场景 \"图\"\n"}}}},
                                             {"planCount", 3},
                                             {"promptLanguage", " zh-CN "}};
                   },
                   "/analysis/main-image-types-plan-multipart",
                   [](const Media& media) {
                       // The list travels as one text part holding compact JSON, with the quotes
                       // and the line break of the second label escaped inside it. The count 3
                       // becomes the text "3". In the reply the repeated "scene" and the unknown
                       // value reach the page unchanged, while "reason" is dropped.
                       return std::vector<ExpectedPart>{
                           text("platform", "taobao"),
                           text("productName", "保温杯"),
                           text("sellingPoints", "保温 12 小时"),
                           text("candidatesJson",
                                R"([{"value":"white-background","label":"白底图"},{"value":"scene","label":"场景 \"图\"\n"}])"),
                           text("planCount", "3"),
                           text("promptLanguage", "zh-CN"),
                           file(media, "productImage", "base.png", "image/png")};
                   },
                   R"({"values":["scene","unknown","scene"],"reason":"ignored"})",
                   R"({"values":["scene","unknown","scene"]})"});
    all.push_back({"plan_detail_image_screens",
                   [](const Media& media) {
                       // Empty and absent differ: the empty platform and selling points remain
                       // parts, and the empty candidate list is sent as "[]", but the null
                       // planCount and the language that is not given produce no part.
                       return nlohmann::json{{"platform", ""},
                                             {"productName", "mug"},
                                             {"sellingPoints", ""},
                                             {"productImagePath", "  " + media.path("scene.JPG") + "\t"},
                                             {"candidates", nlohmann::json::array()},
                                             {"planCount", nullptr}};
                   },
                   "/analysis/detail-image-screens-plan-multipart",
                   [](const Media& media) {
                       // The picture path had blanks before it and a tab after it. The part still
                       // carries the bare file name and the file's bytes, so the path is trimmed
                       // before the file is opened.
                       return std::vector<ExpectedPart>{text("platform", ""), text("productName", "mug"),
                                                        text("sellingPoints", ""), text("candidatesJson", "[]"),
                                                        file(media, "productImage", "scene.JPG", "image/jpeg")};
                   },
                   R"({"values":[]})", R"({"values":[]})"});
    all.push_back({"plan_amazon_a_plus_modules",
                   [](const Media& media) {
                       // The picture path is the media folder itself. It exists but is no file,
                       // and the row expects the call to succeed without a productImage part. The
                       // language consists of blanks, so nothing is left of it after trimming and
                       // it is not sent.
                       return nlohmann::json{{"platform", "amazon"},
                                             {"productName", "mug"},
                                             {"sellingPoints", "keeps warm"},
                                             {"productImagePath", media.root.string()},
                                             {"candidates", {{{"value", "comparison-chart"}, {"label", "Comparison"}}}},
                                             {"planCount", 0},
                                             {"promptLanguage", "  "}};
                   },
                   "/analysis/amazon-a-plus-modules-plan-multipart",
                   [](const Media&) {
                       // A planCount of 0 is a real value and goes out as "0", unlike the null in
                       // the row before. The reply nests one array in another: the outer one
                       // stands for the object, its first element for the "values" list.
                       return std::vector<ExpectedPart>{
                           text("platform", "amazon"), text("productName", "mug"), text("sellingPoints", "keeps warm"),
                           text("candidatesJson", R"([{"value":"comparison-chart","label":"Comparison"}])"),
                           text("planCount", "0")};
                   },
                   R"([["comparison-chart"]])", R"({"values":["comparison-chart"]})"});
    all.push_back({"generate_product_set_prompts",
                   [](const Media& media) {
                       // Mixes a local file and an address in one list, to show that the command
                       // sorts them by kind: the file becomes a part with bytes, the address ends
                       // up in a separate JSON list.
                       return nlohmann::json{
                           {"platform", "taobao"},
                           {"productName", "保温杯"},
                           {"sellingPoints", "保温"},
                           {"productImagePath", " " + media.path("model.jpeg") + " "},
                           {"extraProductImagePaths", {media.path("extra.webp"), " https://cdn.example.com/a.png "}},
                           {"referenceImagePaths", {media.path("reference.png")}},
                           {"mainImageTypes", {"white-background", "场景"}},
                           {"detailImageTypes", nlohmann::json::array()},
                           {"detailStructuredLayout", true},
                           {"amazonAPlusModuleRules", false},
                           {"generationLanguage", " en "}};
                   },
                   "/analysis/product-set-prompts-multipart",
                   [](const Media& media) {
                       // A false flag is sent as the text "false" and not left out, and the empty
                       // detail types go as "[]". In the reply, "count" is dropped from
                       // mainPrompts because 2 is no text, and the null among the screen prompts
                       // is skipped, giving ["a","b"]. The snake-case names are read for the
                       // design and the screens, but the null detailPrompt is present under its
                       // main name, so it yields "" and "unused" is not taken.
                       return std::vector<ExpectedPart>{
                           text("platform", "taobao"),
                           text("productName", "保温杯"),
                           text("sellingPoints", "保温"),
                           text("mainImageTypes", R"(["white-background","场景"])"),
                           text("detailImageTypes", "[]"),
                           text("detailStructuredLayout", "true"),
                           text("amazonAPlusModuleRules", "false"),
                           text("generationLanguage", "en"),
                           file(media, "productImage", "model.jpeg", "image/jpeg"),
                           file(media, "extraProductImage", "extra.webp", "image/webp"),
                           file(media, "referenceImage", "reference.png", "image/png"),
                           text("extraProductImageUrls", R"(["https://cdn.example.com/a.png"])")};
                   },
                   R"({"mainPrompts":{"white-background":"白底","场景":"厨房里","count":2},"detailPrompt":null,)"
                   R"("detail_prompt":"unused","detail_unified_design":"暖色","detail_screen_prompts":["a",null,"b"]})",
                   R"({"mainPrompts":{"white-background":"白底","场景":"厨房里"},"detailPrompt":"",)"
                   R"("detailUnifiedDesign":"暖色","detailScreenPrompts":["a","b"]})"});
    all.push_back({"generate_detail_screen_prompt",
                   [](const Media& media) {
                       // The index -1 has to pass through as it is, without a range check on this
                       // side. The empty list of extra pictures produces neither file parts nor an
                       // address part, unlike the empty lists sent as "[]" in the rows above.
                       return nlohmann::json{{"platform", "taobao"},
                                             {"productName", "保温杯"},
                                             {"sellingPoints", "保温"},
                                             {"productImagePath", media.path("base.png")},
                                             {"extraProductImagePaths", nlohmann::json::array()},
                                             {"referenceImagePaths", {"https://ref.example.com/r.jpg"}},
                                             {"unifiedDesignSnapshot", " 暖色 "},
                                             {"targetScreenIndex", -1},
                                             {"screenOrder", {"hero", "size"}},
                                             {"screenPrompts", {"第一屏"}},
                                             {"generationLanguage", " "},
                                             {"promptLanguage", "ja-JP"}};
                   },
                   "/analysis/product-detail-screen-prompt-multipart",
                   [](const Media& media) {
                       // The design snapshot keeps its outer blanks, while the language made of
                       // one blank disappears. The only reference is an address, so there is a
                       // referenceImageUrls part and no referenceImage file. The reply loses
                       // "note", and screenIndex moves to the front.
                       return std::vector<ExpectedPart>{text("platform", "taobao"),
                                                        text("productName", "保温杯"),
                                                        text("sellingPoints", "保温"),
                                                        text("unifiedDesignSnapshot", " 暖色 "),
                                                        text("targetScreenIndex", "-1"),
                                                        text("screenOrder", R"(["hero","size"])"),
                                                        text("screenPrompts", R"(["第一屏"])"),
                                                        file(media, "productImage", "base.png", "image/png"),
                                                        text("promptLanguage", "ja-JP"),
                                                        text("referenceImageUrls", R"(["https://ref.example.com/r.jpg"])")};
                   },
                   R"({"note":1,"screenPrompt":"新的\n提示","screenIndex":3})",
                   R"({"screenIndex":3,"screenPrompt":"新的\n提示"})"});

    // ---- Video scripts and storyboards ----
    all.push_back(
        {"generate_main_product_video_script",
         [](const Media& m) {
             // The five extra entries cover the cases together: a blank one, a file with blanks
             // around it, an address, a file that does not exist and a plain file. The blank and
             // the missing one are left out without failing the call, and the file after them is
             // still sent.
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
             // subtitlesEnabled is not in the payload, so "true" is the default the command
             // supplies. The first frame was given as an address under a path key and therefore
             // goes out as the text part firstFrameImageUrl, trimmed, instead of as a file.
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
             // Four usable extra entries for three places. Counted in payload order they are
             // reference.png, the address and model.jpeg, so extra.webp is the fourth and is
             // dropped. The address takes up a place even though it is sent apart from the files.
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
             // The negative duration is sent as "-5" and the empty skin label as an empty part;
             // the command neither corrects nor removes them. The null language leaves no part.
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
             // The paths of the video and the character picture carry blanks and a line break, and
             // both files must still be found.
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
             // The character picture goes out under the part name referenceImage, not under its
             // payload name. The base picture is expected before the video, although the payload
             // lists the video first, and the duration 0 is sent as "0".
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
             // The smallest video payload: the fields it leaves out must not appear as empty
             // parts.
             return nlohmann::json{{"referenceVideoPath", m.path("clip.mov")},
                                   {"durationSeconds", 7.5},
                                   {"replaceSubjectName", "水杯"}};
         },
         "/analysis/video-product-replace-storyboard-script-multipart",
         [](const Media& m) {
             // The duration 7.5 keeps its fraction as text, where whole numbers in the other rows
             // arrive without a decimal point, such as "15".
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

// One serve process, one cloud double and one set of media files, shared by all rows of the test.
// A command that left something behind in the process could therefore disturb the rows after it.
class AnalysisRoad : public ::testing::Test {
protected:
    // The two slashes added to the base address are deliberate. The test still expects plain
    // "/api" followed by the row's path, so trailing slashes have to be removed before the path is
    // joined on.
    AnalysisRoad()
        : media_(folder_), serve_(folder_, {{"CLOUD_API_BASE_URL", cloud_.base_url() + "//"}}) {
        const auto workspace = folder_ / "workspace";
        // Done once, before the first analysis call. It is an EXPECT because googletest's ASSERT
        // macros cannot be used in a constructor; after a failure here the test body still runs.
        EXPECT_EQ(serve_.call_json("set_workspace_directory", {{"path", workspace.string()}}).first, 200);
    }

    // The order of these members matters, since C++ constructs them as declared: the media files
    // need the folder, and the process needs both the folder and the cloud's address. Destruction
    // runs backwards, so the process goes first, while the cloud and the folder it uses are still
    // there.
    TempFolder folder_;
    CloudDouble cloud_;
    Media media_;
    ServeProcess serve_;
};

TEST_F(AnalysisRoad, EveryCommandSendsItsPartsAndAnswersThePage) {
    for (const Road& road : roads()) {
        // The rows share the same checks, so without this a failure message would not tell which
        // command it belongs to.
        SCOPED_TRACE(road.command);
        // Has to be in place before the call, which returns only after the cloud's answer has been
        // turned into the page's.
        cloud_.set_analysis_reply(road.path, road.reply);
        nlohmann::json payload = road.payload(media_);
        // Added here for all rows, which keeps the payload functions free of it.
        payload["accessToken"] = kAnalysisToken;
        // Uses the raw call rather than call_json: the body is compared as text, so a change in
        // key order, spacing or escaping counts as a difference that parsed JSON would hide.
        auto [status, body] = serve_.call(road.command, nlohmann::json{{"payload", payload}}.dump());
        EXPECT_EQ(status, 200) << body;
        EXPECT_EQ(body, road.for_page);

        const auto received = cloud_.requests_to("POST", road.path);
        // Must be an ASSERT, because front() on an empty list is undefined. It also catches a
        // request that was sent twice. Like the other ASSERT below, it ends the whole test, so the
        // rows after a failing one are not run.
        ASSERT_EQ(received.size(), 1u);
        const RecordedRequest& request = received.front();
        EXPECT_EQ(request.target, "/api" + road.path);
        EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kAnalysisToken));
        EXPECT_EQ(request.header("Accept"), "*/*");
        // Absence is the requirement for this header and the next; a default added by the HTTP
        // client would fail here.
        EXPECT_FALSE(request.header("User-Agent"));
        EXPECT_FALSE(request.header("x-locale"));
        const auto expected = road.parts(media_);
        // Guards the indexing below, which would run past the end of the received parts if fewer
        // had arrived than expected.
        ASSERT_EQ(request.parts.size(), expected.size());
        for (std::size_t index = 0; index < expected.size(); ++index) {
            // Adds the part's name to the command's in the failure message, since an index alone
            // says little in a list of up to thirteen or more parts.
            SCOPED_TRACE(expected[index].name);
            EXPECT_EQ(request.parts[index].name, expected[index].name);
            EXPECT_EQ(request.parts[index].file_name, expected[index].file_name);
            EXPECT_EQ(request.parts[index].content_type, expected[index].content_type);
            // Compared inside EXPECT_TRUE so that a mismatch reports just false; EXPECT_EQ would
            // print both values, which for pictures and videos is a flood of binary data.
            EXPECT_TRUE(request.parts[index].bytes == expected[index].bytes);
        }
    }
}

}  // namespace
}  // namespace vantro::api::analysis
