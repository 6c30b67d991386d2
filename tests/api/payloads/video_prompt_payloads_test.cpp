/*
 * Checks the declarations and decoding rules of four video prompt payload records. Complete sample
 * payloads drive a table-based check of keys, order, kinds and accepted array lengths; further
 * tables then pin single rules, such as integer against float durations, defaults, and which
 * missing key is named. Rule rows carry a label and go through expect_rules, which prints it on a
 * mismatch. Many rows send only the key under test, which works because a bad value is reported
 * before any missing key.
 */
#include "api/payloads/video_prompt_payloads.h"

#include <gtest/gtest.h>

#include "api/payloads/payload_checks.h"

namespace vantro::api {
namespace {

using payload_checks::decode_error;
using payload_checks::decode_ok;
using payload_checks::DeclarationCase;
using payload_checks::expect_declaration;
using payload_checks::RuleCase;

// Each of these four samples must list its keys in declared order and in the writer's exact
// compact spelling, because it is compared with the record written back, character for character.
// The fraction in 7.5 suits the only float duration among the four; the others are whole numbers.
constexpr std::string_view kReplace =
    R"({"accessToken":"tok","referenceVideoPath":"/w/ref.mp4","durationSeconds":7.5,"replaceSubjectName":"bottle"})";
// The two booleans differ so that swapping them would show, and subtitlesEnabled is false because
// its default is true: a reader that ignored the key would write back true and fail the
// comparison.
constexpr std::string_view kMain =
    R"({"accessToken":"tok","baseImagePath":"/w/base.png","firstFrameImagePath":"https://x.test/f.png",)"
    R"("extraProductImagePaths":["/w/e.png"],"compositionModules":["hook","demo"],"durationSeconds":15,)"
    R"("generationLanguage":"zh","narrationEnabled":true,"subtitlesEnabled":false,"productName":"Cup",)"
    R"("sellingPoints":"warm","promptLanguage":"en"})";
constexpr std::string_view kViral =
    R"({"accessToken":"tok","referenceVideoPath":"https://x.test/v.mp4","baseImagePath":"/w/base.png",)"
    R"("extraProductImagePaths":["/w/e.png"],"characterImagePath":"/w/c.png","durationSeconds":10,)"
    R"("productName":"Cup","sellingPoints":"warm","promptLanguage":"en"})";
// The labels are not ASCII, so the round trip also requires the writer to emit them unescaped.
constexpr std::string_view kSpoken =
    R"({"accessToken":"tok","baseImagePath":"/w/base.png","extraProductImagePaths":[],"productName":"Cup",)"
    R"("sellingPoints":"warm","generationLanguage":"zh","durationSeconds":30,"resolution":"1080p","ratio":"9:16",)"
    R"("hostGenderLabel":"女","hostSkinLabel":"浅","hostAgeLabel":"青年","hostRaceLabel":"亚洲","promptLanguage":"en"})";

TEST(VideoPromptPayloads, EachRecordDeclaresItsKeysKindsPresenceAndArrayLengths) {
    // Each row gives the keys an object may omit, the shortest accepted array and the error for
    // one element fewer. The two allowances differ: the main record has 12 fields and three
    // omissible keys, yet needs 11 array elements, because only promptLanguage stands at the end.
    // firstFrameImagePath and subtitlesEnabled lie in the middle and must be sent to keep later
    // fields in place. Ten elements therefore fail, and the text still quotes the full 12. When a
    // record gains a field, its sample, shortest length and count change together.
    const DeclarationCase cases[] = {
        {&expect_declaration<GenerateVideoProductReplaceStoryboardScriptPayload>, kReplace, {}, 4,
         "invalid length 3, expected struct GenerateVideoProductReplaceStoryboardScriptPayload with 4 elements"},
        {&expect_declaration<GenerateMainProductVideoScriptPayload>, kMain,
         {"firstFrameImagePath", "subtitlesEnabled", "promptLanguage"}, 11,
         "invalid length 10, expected struct GenerateMainProductVideoScriptPayload with 12 elements"},
        {&expect_declaration<GenerateViralVideoReplicaStoryboardPromptPayload>, kViral,
         {"extraProductImagePaths", "characterImagePath", "promptLanguage"}, 8,
         "invalid length 7, expected struct GenerateViralVideoReplicaStoryboardPromptPayload with 9 elements"},
        {&expect_declaration<GenerateSpokenCommerceVideoPromptPayload>, kSpoken, {"promptLanguage"}, 13,
         "invalid length 12, expected struct GenerateSpokenCommerceVideoPromptPayload with 14 elements"},
    };
    payload_checks::expect_declarations(cases);
}

// An i32 duration refuses a number written with a fraction, even 8.0, whereas the f64 one takes
// whole numbers too. Neither converts digits sent as text. The out-of-range rows lie exactly one
// step outside the i32 limits.
TEST(VideoPromptPayloads, TellTheFloatDurationFromTheIntegerOnes) {
    const RuleCase cases[] = {
        {"f64: digits as text", &decode_error<GenerateVideoProductReplaceStoryboardScriptPayload>,
         R"({"durationSeconds":"8"})", "invalid type: string \"8\", expected f64"},
        {"f64: null", &decode_error<GenerateVideoProductReplaceStoryboardScriptPayload>,
         R"({"durationSeconds":null})", "invalid type: null, expected f64"},
        {"i32: a whole number written with a fraction", &decode_error<GenerateMainProductVideoScriptPayload>,
         R"({"durationSeconds":8.0})", "invalid type: floating point `8.0`, expected i32"},
        {"i32: a fraction", &decode_error<GenerateSpokenCommerceVideoPromptPayload>, R"({"durationSeconds":7.5})",
         "invalid type: floating point `7.5`, expected i32"},
        {"i32: above 2^31-1", &decode_error<GenerateViralVideoReplicaStoryboardPromptPayload>,
         R"({"durationSeconds":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {"i32: below -2^31", &decode_error<GenerateViralVideoReplicaStoryboardPromptPayload>,
         R"({"durationSeconds":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {"i32: digits as text win over the missing token", &decode_error<GenerateMainProductVideoScriptPayload>,
         R"({"durationSeconds":"10"})", "invalid type: string \"10\", expected i32"},
    };
    payload_checks::expect_rules(cases);

    struct Duration {
        std::string_view json;
        double seconds;
    };
    // The number is kept as text so that its spelling reaches the parser unchanged, which matters
    // for 1e1. Exact comparison works because a double holds all four values exactly. The negative
    // one passes, so decoding sets no lower bound on the duration.
    const Duration durations[] = {{"7.5", 7.5}, {"8", 8.0}, {"-3", -3.0}, {"1e1", 10.0}};
    for (const auto& d : durations) {
        // Doubled braces are fmt's escape for a literal brace; the single pair is where the number
        // goes.
        auto payload = fmt::format(
            R"({{"accessToken":"t","referenceVideoPath":"r","replaceSubjectName":"","durationSeconds":{}}})", d.json);
        EXPECT_EQ(decode_ok<GenerateVideoProductReplaceStoryboardScriptPayload>(payload).duration_seconds, d.seconds)
            << d.json;
    }
    // Both ends of the i32 range must decode, which together with the rejected neighbours above
    // fixes the limits from both sides.
    for (std::string_view edge : {"2147483647", "-2147483648"}) {
        auto payload = fmt::format(
            R"({{"accessToken":"t","baseImagePath":"b","extraProductImagePaths":[],"productName":"n",)"
            R"("sellingPoints":"s","generationLanguage":"g","durationSeconds":{},"resolution":"r","ratio":"q",)"
            R"("hostGenderLabel":"g","hostSkinLabel":"k","hostAgeLabel":"a","hostRaceLabel":"c"}})",
            edge);
        EXPECT_EQ(decode_error<GenerateSpokenCommerceVideoPromptPayload>(payload), "") << edge;
    }
}

TEST(VideoPromptPayloads, DefaultsApplyOnlyToAbsentKeysAndArrayEnds) {
    // Just the three omissible keys are left out: firstFrameImagePath, subtitlesEnabled and
    // promptLanguage.
    constexpr std::string_view kMainWithoutDefaults =
        R"({"accessToken":"t","baseImagePath":"b","extraProductImagePaths":[],"compositionModules":[],)"
        R"("durationSeconds":5,"generationLanguage":"g","narrationEnabled":false,"productName":"n","sellingPoints":"s"})";
    auto main = decode_ok<GenerateMainProductVideoScriptPayload>(kMainWithoutDefaults);
    EXPECT_TRUE(main.subtitles_enabled) << "subtitles stay on when the key is absent";
    // This false comes from the payload; narrationEnabled has no default, and a row below shows
    // the error when it is missing.
    EXPECT_FALSE(main.narration_enabled);
    EXPECT_FALSE(main.first_frame_image_path.has_value());
    EXPECT_FALSE(main.prompt_language.has_value());

    // The absent list becomes an empty vector, not an unset optional, while the blank image path
    // is kept as it was sent.
    auto viral = decode_ok<GenerateViralVideoReplicaStoryboardPromptPayload>(
        R"({"accessToken":"t","referenceVideoPath":"r","baseImagePath":"b","durationSeconds":5,)"
        R"("productName":"n","sellingPoints":"s","characterImagePath":"  "})");
    EXPECT_TRUE(viral.extra_product_image_paths.empty());
    EXPECT_EQ(viral.character_image_path, "  ") << "a blank path is the handler's to judge";

    // A default fills in for an absent key but never for null. In an array, reading passes over a
    // missing defaulted element and fails at the next one without a default, so the reported
    // length can exceed the number sent: eight elements skip subtitlesEnabled at index 8 and fail
    // at index 9, giving "invalid length 9". Likewise three elements skip the defaulted list at
    // index 3 and fail at index 4. The last row sends null for the character image and may then
    // stop before promptLanguage.
    const RuleCase cases[] = {
        {"a defaulted boolean holding null", &decode_error<GenerateMainProductVideoScriptPayload>,
         R"({"subtitlesEnabled":null})", "invalid type: null, expected a boolean"},
        {"the required boolean beside it", &decode_error<GenerateMainProductVideoScriptPayload>,
         R"({"accessToken":"t","baseImagePath":"b","extraProductImagePaths":[],"compositionModules":[],)"
         R"("durationSeconds":5,"generationLanguage":"g","productName":"n","sellingPoints":"s"})",
         "missing field `narrationEnabled`"},
        {"a defaulted list holding null", &decode_error<GenerateViralVideoReplicaStoryboardPromptPayload>,
         R"({"extraProductImagePaths":null})", "invalid type: null, expected a sequence"},
        {"the same list required elsewhere", &decode_error<GenerateSpokenCommerceVideoPromptPayload>,
         R"({"accessToken":"t","baseImagePath":"b","productName":"n"})", "missing field `extraProductImagePaths`"},
        {"a list element of another kind", &decode_error<GenerateMainProductVideoScriptPayload>,
         R"({"extraProductImagePaths":["/w/e.png",3]})", "invalid type: integer `3`, expected a string"},
        {"one text in a list's place", &decode_error<GenerateMainProductVideoScriptPayload>,
         R"({"compositionModules":"hook"})", "invalid type: string \"hook\", expected a sequence"},
        {"an array ending at the defaulted subtitles fails at the next position",
         &decode_error<GenerateMainProductVideoScriptPayload>, R"(["t","b",null,[],[],5,"g",true])",
         "invalid length 9, expected struct GenerateMainProductVideoScriptPayload with 12 elements"},
        {"an array ending at the defaulted list fails at the optional character image",
         &decode_error<GenerateViralVideoReplicaStoryboardPromptPayload>, R"(["t","r","b"])",
         "invalid length 4, expected struct GenerateViralVideoReplicaStoryboardPromptPayload with 9 elements"},
        {"the character image holds its place as null", &decode_error<GenerateViralVideoReplicaStoryboardPromptPayload>,
         R"(["t","r","b",[],null,5,"n","s"])", ""},
    };
    payload_checks::expect_rules(cases);
}

// The first row lacks both productName and generationLanguage. The latter sorts first by bytes,
// but productName is declared earlier and is the one named. The last row lacks hostRaceLabel and
// promptLanguage, and only the former is reported because the latter is optional.
TEST(VideoPromptPayloads, NameTheFirstMissingKeyInDeclarationNotByteOrder) {
    const RuleCase cases[] = {
        {"productName before generationLanguage", &decode_error<GenerateSpokenCommerceVideoPromptPayload>,
         R"({"accessToken":"t","baseImagePath":"b","extraProductImagePaths":[],"sellingPoints":"s","durationSeconds":1,)"
         R"("resolution":"r","ratio":"q","hostGenderLabel":"g","hostSkinLabel":"k","hostAgeLabel":"a","hostRaceLabel":"c"})",
         "missing field `productName`"},
        {"durationSeconds before resolution", &decode_error<GenerateSpokenCommerceVideoPromptPayload>,
         R"({"accessToken":"t","baseImagePath":"b","extraProductImagePaths":[],"productName":"n","sellingPoints":"s",)"
         R"("generationLanguage":"g","ratio":"q","hostGenderLabel":"g","hostSkinLabel":"k","hostAgeLabel":"a","hostRaceLabel":"c"})",
         "missing field `durationSeconds`"},
        {"only the last label", &decode_error<GenerateSpokenCommerceVideoPromptPayload>,
         R"({"accessToken":"t","baseImagePath":"b","extraProductImagePaths":[],"productName":"n","sellingPoints":"s",)"
         R"("generationLanguage":"g","durationSeconds":1,"resolution":"r","ratio":"q","hostGenderLabel":"g",)"
         R"("hostSkinLabel":"k","hostAgeLabel":"a"})",
         "missing field `hostRaceLabel`"},
    };
    payload_checks::expect_rules(cases);
}

}  // namespace
}  // namespace vantro::api
