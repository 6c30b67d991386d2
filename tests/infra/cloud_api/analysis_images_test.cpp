// The product picture and image prompt requests, sent with a real client to
// the cloud double: the parts of each form in wire order, the read texts of
// pictures that cannot be sent, the texts of each failing step, and the
// decoding of the two reply records.
#include "infra/cloud_api/analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/cloud_double.h"
#include "support/file_contents.h"
#include "support/image_fixtures.h"
#include "support/temp_folder.h"

namespace vantro::infra::cloud_api {
namespace {

using testing::CloudAnswer;
using testing::CloudDouble;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RecordedPart;
using ::testing::StartsWith;
using testing::TempFolder;

// Goes into each target and again into the reading of the reply. EachCommandFailsWithItsOwnTexts
// checks that a failure to connect does not show it.
constexpr std::string_view kPicturesToken = "tok-pictures-5d21e8";
// These endpoint paths serve twice: to queue an answer at the double and to look up what it
// received. A request sent to another path leaves last_parts empty and the test fails.
constexpr std::string_view kProductImagePath = "/analysis/product-image";
constexpr std::string_view kSellingPointPath = "/analysis/selling-point-conversion-prompt";
constexpr std::string_view kScenePath = "/analysis/product-scene-prompt";
constexpr std::string_view kModelDisplayPath = "/analysis/ecom-model-display-prompt";

// A name that is no valid UTF-8: the part goes under its fallback name.
const std::string kUnnamed = "\xff\xfe-picture";

// A text part is expected with an empty file name and content type, so a text that was sent as a
// file, or with a type of its own, does not compare equal.
RecordedPart picture_text_part(std::string name, std::string value) { return {std::move(name), "", "", std::move(value)}; }

// Fills in the pictures only and leaves the other fields at their defaults, for tests where the
// texts of the form do not matter.
SellingPointConversionValues selling_point_values(std::string base, std::vector<std::string> extra = {}) {
    SellingPointConversionValues values;
    values.base_image_path = std::move(base);
    values.extra_product_images = std::move(extra);
    return values;
}

// The scene is optional in a strict sense: std::nullopt means no scene, while an empty string is a
// path that will be read and will fail.
EcomModelDisplayValues model_display_values(std::string base, std::string reference,
                                            std::optional<std::string> scene = std::nullopt) {
    EcomModelDisplayValues values;
    values.base_image_path = std::move(base);
    values.reference_image_path = std::move(reference);
    values.scene_image_path = std::move(scene);
    return values;
}

class PictureRequests : public ::testing::Test {
protected:
    // Real pictures made with libvips; the names give the content types.
    PictureRequests() : pictures_(folder_ / "pictures") {
        // Creates the pictures folder and, inside it, a folder with an image name in one call. It
        // must come first, since the pictures below are saved into the same place.
        std::filesystem::create_directories(pictures_ / "folder.png");
        testing::write_png(pictures_ / "base.png", 12, 8, {200, 40, 40});
        testing::write_png(pictures_ / "scene.png", 8, 8, {40, 200, 40});
        // jpegsave and webpsave write their format whatever the file is called, so the capital
        // letters in shot.JPG affect only the type derived from the name.
        testing::solid_image(8, 8, {10, 120, 10}).jpegsave((pictures_ / "shot.JPG").c_str());
        testing::solid_image(6, 10, {30, 30, 220}).jpegsave((pictures_ / "model.jpeg").c_str());
        testing::solid_image(10, 10, {90, 90, 90}).webpsave((pictures_ / "side.webp").c_str());
        // All these copies hold PNG bytes. As old.bmp and anim.GIF are not what their names say, a
        // type worked out from the content would differ from the expected one.
        for (const char* copy : {"old.bmp", "anim.GIF", "noext", "d.png"})
            std::filesystem::copy_file(pictures_ / "base.png", pictures_ / copy);
        // JPEG bytes under a name that cannot be sent. Tests expect image/png for it, which can
        // only come from the fallback name.
        std::filesystem::copy_file(pictures_ / "shot.JPG", pictures_ / kUnnamed);
    }

    // Joins the name to the folder without checking that it exists, so it also gives the paths of
    // files that should be missing.
    std::string path(std::string_view name) const { return (pictures_ / std::string(name)).string(); }
    AnalysisTarget target() const { return {cloud_.base_url(), std::string(kPicturesToken)}; }

    // The part the cloud should receive for the picture `on_disk`.
    RecordedPart picture(std::string name, std::string_view on_disk, std::string content_type,
                         std::optional<std::string> sent_as = std::nullopt) const {
        // The file name defaults to the name on disk, and `sent_as` replaces it where a fallback
        // is expected. The content is read from the disk again, so the comparison covers every
        // byte that travelled, not just the size.
        return {std::move(name), sent_as.value_or(std::string(on_disk)), std::move(content_type),
                testing::file_contents(pictures_ / std::string(on_disk))};
    }

    // Sends the request as the command does and reads its reply.
    template <class Reply>
    Result<Reply> send(std::string_view command, Result<http::Request> request) const {
        // A request that could not be built is returned as an error with its text unchanged, and
        // the client is not called.
        if (!request) return Error{request.message()};
        const http::Outcome outcome = client_.send(*request);
        // The command's name selects the endpoint, which brings the error texts, while Reply
        // selects the record to decode. The two must belong together, and the caller has to see to
        // it. A failed connection also goes through here, as an outcome without a response.
        return analysis_reply<Reply>(analysis_endpoint(command), outcome, kPicturesToken);
    }

    // The parts of the last request the endpoint received.
    std::vector<RecordedPart> last_parts(std::string_view endpoint) const {
        // Earlier requests in the same test are recorded too, so loops look at the last one. With
        // none received the result is an empty list, since back() on an empty vector is undefined.
        const auto received = cloud_.requests_to("POST", std::string(endpoint));
        if (received.empty()) return {};
        return received.back().parts;
    }

    // Must be declared before pictures_, which is initialised from it. Members are destroyed in
    // reverse order, so the folder outlives the client and the double.
    TempFolder folder_;
    std::filesystem::path pictures_;
    CloudDouble cloud_;
    http::Client client_;
};

// ---- Forms ------------------------------------------------------------------

TEST_F(PictureRequests, ProductImageSendsTheFixedPlatformThePictureAndATrimmedLanguage) {
    struct Case {
        std::string_view what;
        std::optional<std::string> language;
        // Empty when the form should have no language part at all, which is different from a part
        // with an empty value.
        std::optional<std::string> sent;
    };
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"blanks only", " \t\n ", std::nullopt},
        {"blanks around", "  zh-CN\n", "zh-CN"},
        {"full-width space around", "\u3000ja-JP\u3000", "ja-JP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No answer is queued here, so the double's own default reply has to decode as this record
        // for the test to go on.
        auto reply = send<ProductImageAnalysisResponse>(
            "analyze_product_image", analyze_product_image_request(target(), path("base.png"), c.language));
        ASSERT_TRUE(reply) << reply.message();
        // The platform is not an argument of the request, so it is the same in each case. The
        // language, when there is one, follows the picture: "  zh-CN\n" arrives as a third part
        // holding "zh-CN", and a blank value leaves two parts.
        std::vector<RecordedPart> expected{picture_text_part("platform", "taobao"), picture("image", "base.png", "image/png")};
        if (c.sent) expected.push_back(picture_text_part("generationLanguage", *c.sent));
        EXPECT_EQ(last_parts(kProductImagePath), expected);
    }
}

TEST_F(PictureRequests, APicturesTypeComesFromItsOwnName) {
    struct Case {
        std::string_view on_disk;
        std::string_view sent_as;
        std::string_view content_type;
    };
    // The letter case of the extension does not matter, and the sent name keeps it. Extensions
    // without a type of their own, such as .bmp, and names without an extension are sent as
    // image/png.
    const Case cases[] = {
        {"shot.JPG", "shot.JPG", "image/jpeg"},
        {"model.jpeg", "model.jpeg", "image/jpeg"},
        {"side.webp", "side.webp", "image/webp"},
        {"anim.GIF", "anim.GIF", "image/gif"},
        {"old.bmp", "old.bmp", "image/png"},
        {"noext", "noext", "image/png"},
        // The bytes are a JPEG, but a name it cannot carry gives the fallback and its type.
        {kUnnamed, "image.png", "image/png"},
    };
    for (const auto& c : cases) {
        // Traces the sent name and not the name on disk, which for the last case is not valid
        // UTF-8 and would print badly.
        SCOPED_TRACE(c.sent_as);
        auto reply = send<ProductImageAnalysisResponse>(
            "analyze_product_image", analyze_product_image_request(target(), path(c.on_disk), std::nullopt));
        ASSERT_TRUE(reply) << reply.message();
        const auto parts = last_parts(kProductImagePath);
        // Stops the test before parts[1] is read out of range. The first part is the platform and
        // the second the picture.
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[1], picture("image", c.on_disk, std::string(c.content_type), std::string(c.sent_as)));
    }
}

TEST_F(PictureRequests, SellingPointConversionSendsItsTextsThenThePicturesThenTheAddresses) {
    const std::string url = "https://cdn.example.com/side.png";
    struct Case {
        std::string_view what;
        std::vector<std::string> extra;
        std::optional<std::string> prompt_language;
        // What follows the base picture: first the prompt language, then the extra files, then the
        // list of addresses. The parts before it are the same in all cases.
        std::vector<RecordedPart> after_base;
    };
    // The limit of three counts entries as given. With missing.png, folder.png, side.webp and
    // shot.JPG, the first two are skipped, side.webp is sent and shot.JPG is fourth, so it is not
    // looked at. Addresses take places as well, and are gathered in one JSON list in their own
    // order after the files, wherever they stood.
    const std::vector<Case> cases{
        {"no extra pictures, no language", {}, std::nullopt, {}},
        {"a language of blanks is left out", {}, " \t ", {}},
        {"a language is sent trimmed", {}, " ja-JP ", {picture_text_part("promptLanguage", "ja-JP")}},
        {"only the first three of four pictures",
         {path("base.png"), path("shot.JPG"), path("model.jpeg"), path("side.webp")},
         std::nullopt,
         {picture("extraProductImage", "base.png", "image/png"), picture("extraProductImage", "shot.JPG", "image/jpeg"),
          picture("extraProductImage", "model.jpeg", "image/jpeg")}},
        {"a missing file and a folder are skipped, but use up their places",
         {path("missing.png"), path("folder.png"), path("side.webp"), path("shot.JPG")},
         std::nullopt,
         {picture("extraProductImage", "side.webp", "image/webp")}},
        {"a blank entry uses up its place too",
         {"  ", path("side.webp"), path("shot.JPG"), path("model.jpeg")},
         std::nullopt,
         {picture("extraProductImage", "side.webp", "image/webp"),
          picture("extraProductImage", "shot.JPG", "image/jpeg")}},
        {"an address before a file: the file goes first",
         {url, path("side.webp")},
         "en",
         {picture_text_part("promptLanguage", "en"), picture("extraProductImage", "side.webp", "image/webp"),
          picture_text_part("extraProductImageUrls", R"(["https://cdn.example.com/side.png"])")}},
        {"a file before an address",
         {path("side.webp"), "  " + url + "\n"},
         std::nullopt,
         {picture("extraProductImage", "side.webp", "image/webp"),
          picture_text_part("extraProductImageUrls", R"(["https://cdn.example.com/side.png"])")}},
        {"two addresses and a file",
         {"http://a.example/1.png", path("model.jpeg"), url},
         std::nullopt,
         {picture("extraProductImage", "model.jpeg", "image/jpeg"),
          picture_text_part("extraProductImageUrls", R"(["http://a.example/1.png","https://cdn.example.com/side.png"])")}},
        {"a scheme in capitals is a local path, and none is there",
         {"HTTPS://cdn.example.com/side.png"},
         std::nullopt,
         {}},
        {"types and the fallback name",
         {path("old.bmp"), path("anim.GIF"), path(kUnnamed)},
         std::nullopt,
         {picture("extraProductImage", "old.bmp", "image/png"), picture("extraProductImage", "anim.GIF", "image/gif"),
          picture("extraProductImage", kUnnamed, "image/png", "extra-product.png")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Designated initialisers have to follow the order in which the struct declares its
        // fields, and that is not the order of the parts. Only the prompt language is trimmed; the
        // product name keeps the blanks around it.
        const SellingPointConversionValues values{
            .base_image_path = path("base.png"),
            .extra_product_images = c.extra,
            .platform_id = "amazon",
            .generation_language = "zh-CN",
            .aspect_ratio = "3:4",
            .product_name = " 保温杯 ",
            .target_selling_point = "",
            .prompt_language = c.prompt_language,
        };
        auto reply =
            send<ProductScenePromptResponse>("generate_selling_point_conversion_prompt",
                                             generate_selling_point_conversion_prompt_request(target(), values));
        ASSERT_TRUE(reply) << reply.message();
        // The five texts go exactly as given, the empty selling point included.
        std::vector<RecordedPart> expected{
            picture_text_part("platformId", "amazon"),   picture_text_part("generationLanguage", "zh-CN"),
            picture_text_part("aspectRatio", "3:4"),     picture_text_part("productName", " 保温杯 "),
            picture_text_part("targetSellingPoint", ""), picture("baseImage", "base.png", "image/png")};
        // Adds the parts of this case behind the six fixed ones, so the single comparison below
        // also catches a missing, additional or misplaced part.
        expected.insert(expected.end(), c.after_base.begin(), c.after_base.end());
        EXPECT_EQ(last_parts(kSellingPointPath), expected);
    }
}

TEST_F(PictureRequests, ScenePromptSendsBothPicturesAndATrimmedLanguage) {
    // Three of the four values must leave the language out: absent, empty and blank. Only " en\t"
    // gives a part, holding "en".
    const std::optional<std::string> languages[] = {std::nullopt, "", "   ", " en\t"};
    for (const auto& language : languages) {
        SCOPED_TRACE(language.value_or("(absent)"));
        auto reply = send<ProductScenePromptResponse>(
            "generate_product_scene_prompt",
            generate_product_scene_prompt_request(target(), path("base.png"), path("shot.JPG"), language));
        ASSERT_TRUE(reply) << reply.message();
        std::vector<RecordedPart> expected{picture("baseImage", "base.png", "image/png"),
                                           picture("sceneImage", "shot.JPG", "image/jpeg")};
        // Comparing an absent optional with a string gives false, so this is also correct for
        // std::nullopt.
        if (language == " en\t") expected.push_back(picture_text_part("promptLanguage", "en"));
        EXPECT_EQ(last_parts(kScenePath), expected);
    }

    // Both pictures are the same file with a name that cannot be sent. They can still be told
    // apart because each role has a fallback of its own, base.png and scene.png.
    auto unnamed = send<ProductScenePromptResponse>(
        "generate_product_scene_prompt",
        generate_product_scene_prompt_request(target(), path(kUnnamed), path(kUnnamed), std::nullopt));
    ASSERT_TRUE(unnamed) << unnamed.message();
    EXPECT_EQ(last_parts(kScenePath), (std::vector{picture("baseImage", kUnnamed, "image/png", "base.png"),
                                                   picture("sceneImage", kUnnamed, "image/png", "scene.png")}));
}

TEST_F(PictureRequests, ModelDisplayPromptPutsTheSceneLastOnlyWhenOneIsGiven) {
    struct Case {
        std::string_view what;
        std::optional<std::string> scene;
        std::optional<std::string> language;
        std::vector<RecordedPart> after_reference;
    };
    // The optional scene goes behind the language and not beside the other pictures, so with both
    // given the form ends with promptLanguage and then sceneImage. A blank language drops out and
    // leaves the scene directly after the reference.
    const std::vector<Case> cases{
        {"no scene, no language", std::nullopt, std::nullopt, {}},
        {"no scene, a language", std::nullopt, " zh-TW ", {picture_text_part("promptLanguage", "zh-TW")}},
        {"a scene and a blank language", path("shot.JPG"), " ", {picture("sceneImage", "shot.JPG", "image/jpeg")}},
        {"a scene and a language",
         path("side.webp"),
         "fr",
         {picture_text_part("promptLanguage", "fr"), picture("sceneImage", "side.webp", "image/webp")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both texts are empty to show that they are required parts of the form, in contrast to
        // the language, which disappears when blank.
        const EcomModelDisplayValues values{
            .base_image_path = path("base.png"),
            .reference_image_path = path("model.jpeg"),
            .scene_image_path = c.scene,
            .product_name = "",
            .selling_points = "",
            .prompt_language = c.language,
        };
        auto reply = send<ProductScenePromptResponse>("generate_ecom_model_display_prompt",
                                                      generate_ecom_model_display_prompt_request(target(), values));
        ASSERT_TRUE(reply) << reply.message();
        // Empty texts are sent, not left out.
        std::vector<RecordedPart> expected{picture_text_part("productName", ""), picture_text_part("sellingPoints", ""),
                                           picture("baseImage", "base.png", "image/png"),
                                           picture("referenceImage", "model.jpeg", "image/jpeg")};
        expected.insert(expected.end(), c.after_reference.begin(), c.after_reference.end());
        EXPECT_EQ(last_parts(kModelDisplayPath), expected);
    }

    // One file in all three roles, so only the fallback names can differ. Without a language the
    // form has five parts: two texts at 0 and 1, then base, reference and scene at 2, 3 and 4.
    const EcomModelDisplayValues unnamed{.base_image_path = path(kUnnamed),
                                         .reference_image_path = path(kUnnamed),
                                         .scene_image_path = path(kUnnamed),
                                         .product_name = "杯",
                                         .selling_points = "轻",
                                         .prompt_language = std::nullopt};
    auto reply = send<ProductScenePromptResponse>("generate_ecom_model_display_prompt",
                                                  generate_ecom_model_display_prompt_request(target(), unnamed));
    ASSERT_TRUE(reply) << reply.message();
    const auto parts = last_parts(kModelDisplayPath);
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[2].file_name, "base.png");
    EXPECT_EQ(parts[3].file_name, "reference.png");
    EXPECT_EQ(parts[4].file_name, "scene.png");
}

// ---- Pictures that cannot be read ---------------------------------------------

TEST_F(PictureRequests, APictureThatCannotBeReadEndsTheCallBeforeAnythingIsSent) {
    const std::string missing = "failed to read {} file: No such file or directory (os error 2)";
    // fmt::runtime is needed because the pattern is a variable, while fmt checks format strings at
    // compile time by default. Only the picture's role changes, for example "failed to read scene
    // image file: ...".
    auto text_for = [&](std::string_view what) { return fmt::format(fmt::runtime(missing), what); };
    // Shortens the model display cases to their three paths, with the texts left at their
    // defaults.
    auto model_display = [&](std::string base, std::string reference, std::optional<std::string> scene) {
        return generate_ecom_model_display_prompt_request(
            target(), model_display_values(std::move(base), std::move(reference), std::move(scene)));
    };
    struct Case {
        std::string_view what;
        // Kept as a function so that the request is built inside the loop, under the trace of its
        // own case, and not while the table is being filled. The lambdas capture by reference and
        // use the fixture, so they must not outlive the test.
        std::function<Result<http::Request>()> request;
        std::string text;
    };
    // Pictures are read in a fixed order, base, reference, scene, and the first failure gives the
    // text. With all three missing, the base is named; with a good base, the reference is. These
    // single pictures differ from the extra lists: an address is not passed on but opened as a
    // local path, blanks are not trimmed, and a missing file is an error instead of being skipped.
    const std::vector<Case> cases{
        {"missing picture", [&] { return analyze_product_image_request(target(), path("missing.png"), "en"); },
         text_for("image")},
        {"a folder", [&] { return analyze_product_image_request(target(), path("folder.png"), std::nullopt); },
         "failed to read image file: Is a directory (os error 21)"},
        {"blanks around the path are kept",
         [&] { return analyze_product_image_request(target(), " " + path("base.png") + " ", std::nullopt); },
         text_for("image")},
        {"an address is read as a local path",
         [&] { return analyze_product_image_request(target(), "https://cdn.example.com/base.png", std::nullopt); },
         text_for("image")},
        {"selling point: missing base picture",
         [&] {
             // The extra picture is readable, so the failure can only come from the base picture,
             // which the request cannot do without.
             return generate_selling_point_conversion_prompt_request(
                 target(), selling_point_values(path("missing.png"), {path("side.webp")}));
         },
         text_for("base image")},
        {"scene: both missing, the base is named",
         [&] {
             return generate_product_scene_prompt_request(target(), path("none.png"), path("none.png"), std::nullopt);
         },
         text_for("base image")},
        {"scene: the scene is missing",
         [&] {
             return generate_product_scene_prompt_request(target(), path("base.png"), path("none.png"), std::nullopt);
         },
         text_for("scene image")},
        {"scene: an address as the scene",
         [&] {
             // An address is accepted among the extra pictures but not here, where it is taken as
             // a path and reported as missing.
             return generate_product_scene_prompt_request(target(), path("base.png"), "http://cdn.example.com/s.png",
                                                          std::nullopt);
         },
         text_for("scene image")},
        {"model display: all missing, the base is named",
         [&] { return model_display(path("none.png"), path("none.png"), path("none.png")); }, text_for("base image")},
        {"model display: reference before scene",
         [&] { return model_display(path("base.png"), path("none.png"), path("none.png")); },
         text_for("reference image")},
        {"model display: an empty scene path is read",
         [&] { return model_display(path("base.png"), path("model.jpeg"), ""); }, text_for("scene image")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = c.request();
        // Each case must fail while the request is being built, before there is anything to hand
        // to a client.
        ASSERT_FALSE(request);
        EXPECT_EQ(request.message(), c.text);
    }
    // The loop only builds requests and does not call send, so a request recorded here would mean
    // that a builder had contacted the cloud by itself.
    EXPECT_TRUE(cloud_.requests().empty());
}

// ---- The steps of the reply ---------------------------------------------------

TEST_F(PictureRequests, ProductImageFailsWithTheTextOfTheStepThatFailed) {
    // A record that decodes without error. The cases spoil one thing around it at a time, so each
    // failure has a single cause.
    const std::string valid = R"({"productName":"保温杯","sellingPoints":"长效保温"})";
    // The helper labels its body as JSON, so the content type is overwritten afterwards to make
    // this a gateway's HTML page with status 200.
    CloudAnswer html = CloudAnswer::json("<html><body>gateway</body></html>");
    html.content_type = "text/html";
    struct Case {
        std::string_view what;
        CloudAnswer answer;
        // The beginning names the step that failed and the end quotes the body. The decoder's own
        // reason stands between them and is left open.
        std::string starts;
        std::string ends;
    };
    // The steps run in order: read the body, check the status, decode. The 400 carries a valid
    // record and still fails, so the status counts before the content. The empty 200 ends in ";
    // body=" with nothing behind it. The cut-off body fails while being read, so there is no body
    // to quote, and its empty ending matches any text.
    const std::vector<Case> cases{
        {"a 400 with a valid record", CloudAnswer::json(valid, 400), "cloud analysis failed (400): ", ": " + valid},
        {"an empty 200", CloudAnswer::json(""), "failed to parse analysis response: ", "; body="},
        {"HTML", html, "failed to parse analysis response: ", "; body=<html><body>gateway</body></html>"},
        {"text after the record", CloudAnswer::json(valid + " ok"),
         "failed to parse analysis response: ", "; body=" + valid + " ok"},
        {"selling points as a list", CloudAnswer::json(R"({"productName":"杯","sellingPoints":["轻","暖"]})"),
         "failed to parse analysis response: ", R"(; body={"productName":"杯","sellingPoints":["轻","暖"]})"},
        {"a body cut off", CloudAnswer::cut_off(valid, 10), "failed to read analysis response body: ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One answer is queued for the one request that follows, so each case gets its own reply
        // and leaves nothing for the next.
        cloud_.queue("POST", std::string(kProductImagePath), {c.answer});
        auto reply = send<ProductImageAnalysisResponse>(
            "analyze_product_image", analyze_product_image_request(target(), path("base.png"), std::nullopt));
        ASSERT_FALSE(reply);
        EXPECT_THAT(reply.message(), StartsWith(c.starts));
        EXPECT_THAT(reply.message(), EndsWith(c.ends));
    }
}

TEST_F(PictureRequests, EachCommandFailsWithItsOwnTexts) {
    int closed_port = 0;
    {
        // This double exists only to obtain a port. When the block ends it is destroyed and stops
        // listening, so a connection to that port should be refused.
        CloudDouble gone;
        closed_port = gone.port();
    }
    const AnalysisTarget nobody{"http://127.0.0.1:" + std::to_string(closed_port) + "/api", std::string(kPicturesToken)};
    struct Command {
        std::string_view name;
        std::string_view path;
        // Takes the target as an argument, so the same request can go to the closed port first and
        // to the working double afterwards.
        std::function<Result<http::Request>(const AnalysisTarget&)> request;
        // The beginning of the text when no response arrives. What follows comes from the
        // connection error and is not compared.
        std::string_view sending;
        // The complete text for a refused status, compared for equality: it has to contain both
        // the code and the body of the answer.
        std::string_view status;
        std::string_view decoding;
    };
    // The commands need only their required pictures here, since the texts under test do not
    // depend on the form. The wording of the first command differs between steps, "failed to
    // analyze product image" for sending but "cloud analysis failed" for the status, so it cannot
    // be derived from one common phrase.
    const std::vector<Command> commands{
        {"analyze_product_image", kProductImagePath,
         [&](const AnalysisTarget& to) { return analyze_product_image_request(to, path("base.png"), std::nullopt); },
         "failed to analyze product image: ", "cloud analysis failed (502): bad gateway",
         "failed to parse analysis response: "},
        {"generate_selling_point_conversion_prompt", kSellingPointPath,
         [&](const AnalysisTarget& to) {
             return generate_selling_point_conversion_prompt_request(to, selling_point_values(path("base.png")));
         },
         "failed to generate selling point conversion prompt: ",
         "cloud selling point conversion prompt failed (502): bad gateway",
         "failed to parse selling point conversion prompt response: "},
        {"generate_product_scene_prompt", kScenePath,
         [&](const AnalysisTarget& to) {
             return generate_product_scene_prompt_request(to, path("base.png"), path("scene.png"), std::nullopt);
         },
         "failed to generate product scene prompt: ", "cloud product scene prompt failed (502): bad gateway",
         "failed to parse product scene prompt response: "},
        {"generate_ecom_model_display_prompt", kModelDisplayPath,
         [&](const AnalysisTarget& to) {
             return generate_ecom_model_display_prompt_request(
                 to, model_display_values(path("base.png"), path("model.jpeg")));
         },
         "failed to generate ecom model display prompt: ", "cloud ecom model display prompt failed (502): bad gateway",
         "failed to parse ecom model display prompt response: "},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.name);
        using Reply = ProductScenePromptResponse;
        // The record type is a template argument and must be known at compile time, so it cannot
        // be stored in the table. This flag chooses between the two versions of send at run time.
        const bool analysis = command.name == "analyze_product_image";
        // Builds and sends a new request on each call and returns the text of the failure. The
        // steps below therefore use up one queued answer each.
        auto failure_of = [&](const AnalysisTarget& to) {
            if (analysis) return send<ProductImageAnalysisResponse>(command.name, command.request(to)).message();
            return send<Reply>(command.name, command.request(to)).message();
        };
        EXPECT_THAT(failure_of(nobody), StartsWith(std::string(command.sending)));
        // The text of a failed connection can carry details from the request, so it is checked
        // that the token is not among them.
        EXPECT_THAT(failure_of(nobody), Not(HasSubstr(std::string(kPicturesToken))));

        // Queued just before its request, as is the answer after it, so the 502 cannot reach the
        // decoding step.
        cloud_.queue("POST", std::string(command.path), {CloudAnswer::status_only(502, "bad gateway")});
        EXPECT_EQ(failure_of(target()), command.status);

        // Valid JSON with status 200 that lacks the members of both records, so one answer makes
        // all four commands fail at decoding and nowhere earlier.
        cloud_.queue("POST", std::string(command.path), {CloudAnswer::json(R"({"answer":"none"})")});
        const std::string decoding = failure_of(target());
        EXPECT_THAT(decoding, StartsWith(std::string(command.decoding)));
        EXPECT_THAT(decoding, EndsWith(R"(; body={"answer":"none"})"));
    }
}

// ---- Reply records ------------------------------------------------------------

template <class Reply>
Result<Reply> read_reply(std::string_view command, std::string body) {
    // Makes the outcome by hand, without client or double, so these tests cover only the decoding.
    // The status must be 200, since another one could fail before the body is looked at.
    http::Response response;
    response.status = 200;
    response.body = std::move(body);
    return analysis_reply<Reply>(analysis_endpoint(command), http::Outcome(std::move(response)), kPicturesToken);
}

// One body and what becomes of it. A case fills in either for_page or message, and the loops use
// an empty for_page to recognise a case that should fail.
struct PictureReplyCase {
    std::string_view what;
    std::string body;
    std::string for_page;  // empty: the body does not decode
    std::string message;   // the reader's message the decoding text holds
};

TEST(PictureReplies, ProductImageAnalysisIsReadStrictly) {
    // A successful record is written again in its own member order: the body starts with
    // sellingPoints and has an additional "x", while the result starts with productName and has no
    // "x". An array is read by position and needs both elements. Unknown members are ignored, but
    // a missing, repeated or null one is an error.
    const std::vector<PictureReplyCase> cases{
        {"object, other keys dropped", R"({"sellingPoints":"暖 \n","x":null,"productName":"杯"})",
         R"({"productName":"杯","sellingPoints":"暖 \n"})", ""},
        {"array of two, by position", R"(["杯","暖"])", R"({"productName":"杯","sellingPoints":"暖"})", ""},
        {"missing member", R"({"productName":"杯"})", "", "missing field `sellingPoints`"},
        {"member twice", R"({"productName":"杯","productName":"碗","sellingPoints":"暖"})", "",
         "duplicate field `productName`"},
        {"member null", R"({"productName":null,"sellingPoints":"暖"})", "", "invalid type: null"},
        {"selling points as a list", R"({"productName":"杯","sellingPoints":["暖"]})", "", "invalid type"},
        {"null", "null", "", "invalid type: null"},
        {"array too short", R"(["杯"])", "", "struct ProductImageAnalysisResponse with 2 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = read_reply<ProductImageAnalysisResponse>("analyze_product_image", c.body);
        // Cases that decode are compared after being written as JSON again and then leave the loop
        // body, because the checks below apply to failures only.
        if (!c.for_page.empty()) {
            ASSERT_TRUE(reply) << reply.message();
            EXPECT_EQ(json::write_text(*reply), c.for_page);
            continue;
        }
        ASSERT_FALSE(reply);
        EXPECT_THAT(reply.message(), StartsWith("failed to parse analysis response: "));
        EXPECT_THAT(reply.message(), HasSubstr(c.message));
        // The body is quoted exactly as received, so the text ends with the same bytes the case
        // supplied.
        EXPECT_THAT(reply.message(), EndsWith("; body=" + c.body));
    }
}

TEST(PictureReplies, PromptIsReadStrictlyAndReturnedUnchanged) {
    // In these raw strings \r\n is the JSON escape and not a real line break. It has to be decoded
    // and written again without the blanks around the prompt being lost. Member names are compared
    // with their letter case, so "Prompt" counts as an unknown key and the required one is
    // missing.
    const std::vector<PictureReplyCase> cases{
        {"empty prompt", R"({"prompt":""})", R"({"prompt":""})", ""},
        {"blanks and line breaks kept, other keys skipped", R"({"id":7,"prompt":"  warm\r\n light  ","x":[{}]})",
         R"({"prompt":"  warm\r\n light  "})", ""},
        {"array of one", R"(["a cup"])", R"({"prompt":"a cup"})", ""},
        {"empty array", "[]", "", "struct ProductScenePromptResponse with 1 element"},
        {"no prompt", R"({"Prompt":"a cup"})", "", "missing field `prompt`"},
        {"prompt twice", R"({"prompt":"a","prompt":"b"})", "", "duplicate field `prompt`"},
        {"prompt null", R"({"prompt":null})", "", "invalid type: null"},
        {"prompt a number", R"({"prompt":3})", "", "invalid type"},
        {"text after the value", R"({"prompt":"a"} {})", "", ""},
        {"a string alone", R"("a cup")", "", "invalid type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = read_reply<ProductScenePromptResponse>("generate_product_scene_prompt", c.body);
        // An empty prompt is still a success: its for_page is {"prompt":""}, which is not an empty
        // string, so the case takes this branch.
        if (!c.for_page.empty()) {
            ASSERT_TRUE(reply) << reply.message();
            EXPECT_EQ(json::write_text(*reply), c.for_page);
            continue;
        }
        ASSERT_FALSE(reply);
        EXPECT_THAT(reply.message(), StartsWith("failed to parse product scene prompt response: "));
        // For text after the value the expected message is empty, and every string contains the
        // empty string. That case is therefore checked only by the beginning of the text and the
        // quoted body.
        EXPECT_THAT(reply.message(), HasSubstr(c.message));
        EXPECT_THAT(reply.message(), EndsWith("; body=" + c.body));
    }
}

}  // namespace
}  // namespace vantro::infra::cloud_api
