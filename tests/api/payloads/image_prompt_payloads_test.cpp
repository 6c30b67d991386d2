/*
 * Tests the decoding of three payloads that ask for image prompts, with the weight on fields that
 * may be absent. The records mix three sorts: a list with a default, an optional text that may
 * drop off the end of the array, and an optional text in the middle that must keep its place.
 * Samples feed the declaration table, a second table follows the error texts, and the last test
 * looks at the decoded values.
 */
#include "api/payloads/image_prompt_payloads.h"

#include <gtest/gtest.h>

#include "api/payloads/payload_checks.h"

namespace vantro::api {
namespace {

using payload_checks::decode_error;
using payload_checks::decode_ok;
using payload_checks::DeclarationCase;
using payload_checks::expect_declaration;
using payload_checks::RuleCase;

// extraProductImagePaths is third of nine and has a default, so its key may be left out. In the
// array form the required fields behind it still need their places.
constexpr std::string_view kSellingPoint =
    R"({"accessToken":"tok","baseImagePath":"/w/base.png","extraProductImagePaths":["https://x.test/e.png","/w/e.png"],)"
    R"("platformId":"amazon","generationLanguage":"zh","aspectRatio":"1:1","productName":"Cup",)"
    R"("targetSellingPoint":"keeps warm","promptLanguage":"en"})";
constexpr std::string_view kScene =
    R"({"accessToken":"tok","baseImagePath":"/w/base.png","sceneImagePath":"/w/scene.png","promptLanguage":"en"})";
// sceneImagePath is fourth of seven and optional here, while the same key is required in kScene.
constexpr std::string_view kEcom =
    R"({"accessToken":"tok","baseImagePath":"/w/base.png","referenceImagePath":"/w/model.png",)"
    R"("sceneImagePath":"/w/scene.png","productName":"Cup","sellingPoints":"warm; light","promptLanguage":"en"})";

TEST(ImagePromptPayloads, EachRecordDeclaresItsKeysKindsPresenceAndArrayLengths) {
    // The shortest array is set by the last required field and not by the number of required
    // fields. The first record has seven of them, but the last is in eighth place, so 8 elements
    // are needed and 7 fail.
    const DeclarationCase cases[] = {
        {&expect_declaration<GenerateSellingPointConversionPromptPayload>, kSellingPoint,
         {"extraProductImagePaths", "promptLanguage"}, 8,
         "invalid length 7, expected struct GenerateSellingPointConversionPromptPayload with 9 elements"},
        {&expect_declaration<GenerateProductScenePromptPayload>, kScene, {"promptLanguage"}, 3,
         "invalid length 2, expected struct GenerateProductScenePromptPayload with 4 elements"},
        {&expect_declaration<GenerateEcomModelDisplayPromptPayload>, kEcom, {"sceneImagePath", "promptLanguage"}, 6,
         "invalid length 5, expected struct GenerateEcomModelDisplayPromptPayload with 7 elements"},
    };
    payload_checks::expect_declarations(cases);
}

TEST(ImagePromptPayloads, DefaultsApplyOnlyToAbsentKeysAndArrayEnds) {
    // The length in an error is the position where decoding stopped. With two elements for the
    // selling point record the third field takes its default and the fourth is missing, so the
    // text says 3, not 2. For the model display record three elements are sent, and the fourth
    // field has no default, so it stops there, also at 3. Six elements with null in fourth place
    // decode. Bad values are taken in byte order: aspectRatio before productName, though sent
    // after it.
    const RuleCase cases[] = {
        {"a defaulted list holding null", &decode_error<GenerateSellingPointConversionPromptPayload>,
         R"({"accessToken":"t","baseImagePath":"b","extraProductImagePaths":null,"platformId":"p",)"
         R"("generationLanguage":"g","aspectRatio":"a","productName":"n","targetSellingPoint":"s"})",
         "invalid type: null, expected a sequence"},
        {"an array ending at a defaulted field fails at the next required one",
         &decode_error<GenerateSellingPointConversionPromptPayload>, R"(["t","b"])",
         "invalid length 3, expected struct GenerateSellingPointConversionPromptPayload with 9 elements"},
        {"an optional field without a default holds its place in the array",
         &decode_error<GenerateEcomModelDisplayPromptPayload>, R"(["t","b","r"])",
         "invalid length 3, expected struct GenerateEcomModelDisplayPromptPayload with 7 elements"},
        {"... where null stands for none", &decode_error<GenerateEcomModelDisplayPromptPayload>,
         R"(["t","b","r",null,"n","s"])", ""},
        {"a required scene image", &decode_error<GenerateProductScenePromptPayload>,
         R"({"accessToken":"t","baseImagePath":"b","promptLanguage":null})", "missing field `sceneImagePath`"},
        {"the first missing key in declaration order", &decode_error<GenerateEcomModelDisplayPromptPayload>,
         R"({"baseImagePath":"b","productName":"n"})", "missing field `accessToken`"},
        {"a bad value wins over missing keys", &decode_error<GenerateEcomModelDisplayPromptPayload>,
         R"({"sceneImagePath":false})", "invalid type: boolean `false`, expected a string"},
        {"of two bad values the key first in byte order", &decode_error<GenerateSellingPointConversionPromptPayload>,
         R"({"productName":1,"aspectRatio":true})", "invalid type: boolean `true`, expected a string"},
        {"a list element of another kind", &decode_error<GenerateSellingPointConversionPromptPayload>,
         R"({"extraProductImagePaths":["a",3]})", "invalid type: integer `3`, expected a string"},
    };
    payload_checks::expect_rules(cases);
}

TEST(ImagePromptPayloads, LeaveOptionalTextsWithoutValueOrAsSent) {
    // Leaves out just the two keys that may be absent and sends an empty token, so the decode must
    // succeed.
    constexpr std::string_view kSellingPointWithout =
        R"({"accessToken":"","baseImagePath":"b","platformId":"p","generationLanguage":"g","aspectRatio":"a",)"
        R"("productName":"n","targetSellingPoint":"s"})";
    auto absent = decode_ok<GenerateSellingPointConversionPromptPayload>(kSellingPointWithout);
    // A missing list becomes an empty one, so a reader of the record cannot tell "not sent" from
    // "sent empty". Null is no third way: the table above refuses it.
    EXPECT_TRUE(absent.extra_product_image_paths.empty());
    EXPECT_FALSE(absent.prompt_language.has_value());
    EXPECT_EQ(absent.access_token, "") << "the token is judged by the handler";

    // Three blanks stay three blanks; they are neither trimmed nor turned into no value.
    auto blank = decode_ok<GenerateProductScenePromptPayload>(
        R"({"accessToken":"t","baseImagePath":"b","sceneImagePath":"s","promptLanguage":"   "})");
    EXPECT_EQ(blank.prompt_language, "   ");

    // Unlike the defaulted list, both optional texts accept null by key and then hold no value.
    auto no_scene = decode_ok<GenerateEcomModelDisplayPromptPayload>(
        R"({"accessToken":"t","baseImagePath":"b","referenceImagePath":"r","sceneImagePath":null,)"
        R"("productName":"n","sellingPoints":"s","promptLanguage":null})");
    EXPECT_FALSE(no_scene.scene_image_path.has_value());
    EXPECT_FALSE(no_scene.prompt_language.has_value());
}

}  // namespace
}  // namespace vantro::api
