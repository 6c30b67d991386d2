/*
 * Pins down how the five analysis records decode from JSON and which exact error text a bad
 * payload gives. One full sample per record feeds the table of declarations; further tables cover
 * the nested candidates, the value kinds and the key names. decode_error turns a payload into its
 * error text, empty when it decodes, while decode_ok hands back the record so that its fields can
 * be read. Values pass through as sent: surrounding blanks, a zero count or a long list are no
 * reason for the decoder to refuse.
 */
#include "api/payloads/analysis_payloads.h"

#include <gtest/gtest.h>

#include "api/payloads/payload_checks.h"

namespace vantro::api {
namespace {

using payload_checks::decode_error;
using payload_checks::decode_ok;
using payload_checks::DeclarationCase;
using payload_checks::expect_declaration;
using payload_checks::RuleCase;

// The blank at the start of imagePath is part of the value. Decoding does not trim, so a change
// that did would alter what the handler gets.
constexpr std::string_view kAnalyze = R"({"accessToken":"tok","imagePath":" /w/a.png","generationLanguage":"zh"})";
constexpr std::string_view kCandidate = R"({"value":"white_bg","label":"白底图"})";
// The keys stand in the order of the array form: five texts, candidates sixth, planCount seventh,
// promptLanguage eighth. The last two may be left off, so six elements already make a plan.
constexpr std::string_view kPlan =
    R"({"accessToken":"tok","platform":"amazon","productName":"Cup","sellingPoints":"warm","productImagePath":"/w/p.png",)"
    R"("candidates":[{"value":"white_bg","label":"白底图"},{"value":"scene","label":"场景图"}],"planCount":3,)"
    R"("promptLanguage":"en"})";
// Nine required keys come first, five texts and four lists, then six optional ones: four booleans
// and two languages. That gives the 15 elements and the shortest array of 9 in the table below.
constexpr std::string_view kProductSet =
    R"({"accessToken":"tok","platform":"amazon","productName":"Cup","sellingPoints":"warm","productImagePath":"/w/p.png",)"
    R"("extraProductImagePaths":["/w/e1.png"],"referenceImagePaths":["https://x.test/r.png"],)"
    R"("mainImageTypes":["white_bg","scene"],"detailImageTypes":["size"],"detailStructuredLayout":true,)"
    R"("amazonAPlusModuleRules":false,"marketingContentTypeRules":true,"marketingAdPlatformTypeRules":false,)"
    R"("generationLanguage":"zh","promptLanguage":"en"})";
// targetScreenIndex is a signed i32, so -1 is a legal value here, unlike planCount, where a
// negative number is refused. The empty second prompt shows that list elements may be empty texts.
constexpr std::string_view kDetailScreen =
    R"({"accessToken":"tok","platform":"amazon","productName":"Cup","sellingPoints":"warm","productImagePath":"/w/p.png",)"
    R"("extraProductImagePaths":["/w/e1.png"],"referenceImagePaths":["/w/r.png"],"unifiedDesignSnapshot":"blue",)"
    R"("targetScreenIndex":-1,"screenOrder":["hero","size"],"screenPrompts":["a",""],"generationLanguage":"zh",)"
    R"("promptLanguage":"en"})";

// Changing a record's fields, their order or their presence changes the counts here, so a row has
// to be updated together with its record.
TEST(AnalysisPayloads, EachRecordDeclaresItsKeysKindsPresenceAndArrayLengths) {
    // A row holds the record's checker, a full sample, the keys that may be left out, the length
    // of the shortest array that decodes, and the error for an array one element shorter. For
    // kDetailScreen 11 of 13 fields are required, so 11 elements are enough and 10 give "invalid
    // length 10"; the text still names the full 13.
    const DeclarationCase cases[] = {
        {&expect_declaration<AnalyzeProductImagePayload>, kAnalyze, {"generationLanguage"}, 2,
         "invalid length 1, expected struct AnalyzeProductImagePayload with 3 elements"},
        {&expect_declaration<MainImageTypePlanCandidateItem>, kCandidate, {}, 2,
         "invalid length 1, expected struct MainImageTypePlanCandidateItem with 2 elements"},
        {&expect_declaration<PlanMainImageTypesPayload>, kPlan, {"planCount", "promptLanguage"}, 6,
         "invalid length 5, expected struct PlanMainImageTypesPayload with 8 elements"},
        {&expect_declaration<GenerateProductSetPromptsPayload>, kProductSet,
         {"detailStructuredLayout", "amazonAPlusModuleRules", "marketingContentTypeRules",
          "marketingAdPlatformTypeRules", "generationLanguage", "promptLanguage"},
         9, "invalid length 8, expected struct GenerateProductSetPromptsPayload with 15 elements"},
        {&expect_declaration<GenerateDetailScreenPromptPayload>, kDetailScreen,
         {"generationLanguage", "promptLanguage"}, 11,
         "invalid length 10, expected struct GenerateDetailScreenPromptPayload with 13 elements"},
    };
    payload_checks::expect_declarations(cases);
}

// The candidates list is the one list of nested records: each element is an
// object by key or an array by position, and fails as that record.
TEST(AnalysisPayloads, DecodeEachCandidateAsItsOwnRecord) {
    // Ends right after the candidates key, so a case supplies the bare list value and the loop
    // adds the closing brace. The other required keys are present and planCount and promptLanguage
    // may be absent, which leaves candidates as the sole source of an error.
    constexpr std::string_view kPrefix =
        R"({"accessToken":"t","platform":"p","productName":"n","sellingPoints":"s","productImagePath":"i","candidates":)";
    // candidates is raw JSON put into the payload unquoted; an empty error means that the payload
    // decodes.
    struct Case {
        std::string_view candidates;
        std::string_view error;
    };
    // The two forms treat surplus data differently: the unknown key "extra" in an object is
    // skipped, but a third element in an array is refused. The kind expected depends on the depth:
    // 7 in place of a candidate asks for the struct, 2 in place of a label asks for a string.
    // "Label" is an unknown key, so label counts as missing.
    const Case cases[] = {
        {R"([])", ""},
        {R"([{"label":"L","value":"V","extra":[1]},["V2","L2"]])", ""},
        {R"(null)", "invalid type: null, expected a sequence"},
        {R"({"value":"V","label":"L"})", "invalid type: map, expected a sequence"},
        {R"([{"value":"V","label":"L"},"white_bg"])",
         "invalid type: string \"white_bg\", expected struct MainImageTypePlanCandidateItem"},
        {R"([7])", "invalid type: integer `7`, expected struct MainImageTypePlanCandidateItem"},
        {R"([{"value":"V"}])", "missing field `label`"},
        {R"([{"value":"V","Label":"L"}])", "missing field `label`"},
        {R"([{"value":"V","label":null}])", "invalid type: null, expected a string"},
        {R"([["V"]])", "invalid length 1, expected struct MainImageTypePlanCandidateItem with 2 elements"},
        {R"([["V","L","X"]])", "invalid length 3, expected fewer elements in array"},
        {R"([["V",2]])", "invalid type: integer `2`, expected a string"},
    };
    for (const auto& c : cases) {
        // Both views are copied into std::string so that + can join them.
        std::string payload = std::string(kPrefix) + std::string(c.candidates) + "}";
        // EXPECT lets the remaining rows run after a mismatch, and the streamed candidates tell
        // which row failed.
        EXPECT_EQ(decode_error<PlanMainImageTypesPayload>(payload), c.error) << c.candidates;
    }

    // The literal carries the closing brace of the payload itself, the last one before the raw
    // string ends.
    auto plan = decode_ok<PlanMainImageTypesPayload>(std::string(kPrefix) +
                                                     R"([{"label":"L","value":"V","extra":[1]},["V2","L2"]]})");
    // Has to stop the test on a wrong size, since the next lines index the list.
    ASSERT_EQ(plan.candidates.size(), 2u);
    // The extra parentheses keep the preprocessor from splitting the braced initializer at its
    // comma. The object sends label before value, which shows that keys are matched by name and
    // not by position.
    EXPECT_EQ(plan.candidates[0], (MainImageTypePlanCandidateItem{"V", "L"}));
    EXPECT_EQ(plan.candidates[1], (MainImageTypePlanCandidateItem{"V2", "L2"})) << "value first in the array form";
}

TEST(AnalysisPayloads, DecodeByTheRulesOfEachKind) {
    // Rows that expect a bad value may send just that key: the value is reported before the
    // missing required keys are looked at. A number out of range is an "invalid value" (4294967296
    // is 2^32, one too many for u32), whereas 3.0 is an "invalid type", because a number written
    // with a fraction is no integer even when it is whole. With two bad values the sent order does
    // not count: generationLanguage sorts before imagePath, so its 5 is reported and not the
    // boolean.
    const RuleCase cases[] = {
        {"optional u32: zero is passed on", &decode_error<PlanMainImageTypesPayload>,
         R"(["t","p","n","s","i",[],0])", ""},
        {"optional u32: negative", &decode_error<PlanMainImageTypesPayload>, R"({"planCount":-1})",
         "invalid value: integer `-1`, expected u32"},
        {"optional u32: above 2^32-1", &decode_error<PlanMainImageTypesPayload>, R"({"planCount":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"optional u32: a whole number written with a fraction", &decode_error<PlanMainImageTypesPayload>,
         R"({"planCount":3.0})", "invalid type: floating point `3.0`, expected u32"},
        {"optional u32: a fraction", &decode_error<PlanMainImageTypesPayload>, R"({"planCount":2.5})",
         "invalid type: floating point `2.5`, expected u32"},
        {"optional boolean: a text", &decode_error<GenerateProductSetPromptsPayload>,
         R"({"detailStructuredLayout":"true"})", "invalid type: string \"true\", expected a boolean"},
        {"i32: above 2^31-1", &decode_error<GenerateDetailScreenPromptPayload>,
         R"({"targetScreenIndex":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {"i32: digits as text", &decode_error<GenerateDetailScreenPromptPayload>, R"({"targetScreenIndex":"2"})",
         "invalid type: string \"2\", expected i32"},
        {"optional text: a number", &decode_error<AnalyzeProductImagePayload>,
         R"({"accessToken":"t","imagePath":"i","generationLanguage":5})", "invalid type: integer `5`, expected a string"},
        {"of two bad values the key first in byte order", &decode_error<AnalyzeProductImagePayload>,
         R"({"imagePath":true,"generationLanguage":5})", "invalid type: integer `5`, expected a string"},
        {"required lists have no default", &decode_error<GenerateProductSetPromptsPayload>,
         R"({"accessToken":"t","platform":"p","productName":"n","sellingPoints":"s","productImagePath":"i"})",
         "missing field `extraProductImagePaths`"},
        {"required lists take no null", &decode_error<GenerateProductSetPromptsPayload>,
         R"({"referenceImagePaths":null})", "invalid type: null, expected a sequence"},
        {"targetScreenIndex is named before screenOrder", &decode_error<GenerateDetailScreenPromptPayload>,
         R"({"accessToken":"t","platform":"p","productName":"n","sellingPoints":"s","productImagePath":"i",)"
         R"("extraProductImagePaths":[],"referenceImagePaths":[],"unifiedDesignSnapshot":"u","screenPrompts":[]})",
         "missing field `targetScreenIndex`"},
    };
    payload_checks::expect_rules(cases);
}

TEST(AnalysisPayloads, MatchAccessTokenExactlyInEveryRecord) {
    // A key that differs in case, style or a trailing blank is skipped as unknown, so the error
    // speaks of the missing accessToken and not of the odd key. The candidate record has no token,
    // and its first declared field is value, although label would sort before it.
    const RuleCase cases[] = {
        {"empty object", &decode_error<AnalyzeProductImagePayload>, "{}", "missing field `accessToken`"},
        {"empty object", &decode_error<PlanMainImageTypesPayload>, "{}", "missing field `accessToken`"},
        {"empty object", &decode_error<GenerateProductSetPromptsPayload>, "{}", "missing field `accessToken`"},
        {"empty object", &decode_error<GenerateDetailScreenPromptPayload>, "{}", "missing field `accessToken`"},
        {"empty object", &decode_error<MainImageTypePlanCandidateItem>, "{}", "missing field `value`"},
        {"letter case", &decode_error<AnalyzeProductImagePayload>, R"({"AccessToken":"t","imagePath":"i"})",
         "missing field `accessToken`"},
        {"snake_case", &decode_error<AnalyzeProductImagePayload>, R"({"access_token":"t","imagePath":"i"})",
         "missing field `accessToken`"},
        {"a trailing blank", &decode_error<AnalyzeProductImagePayload>, R"({"accessToken ":"t","imagePath":"i"})",
         "missing field `accessToken`"},
    };
    payload_checks::expect_rules(cases);
}

TEST(AnalysisPayloads, KeepOptionalValuesAndLongListsAsSent) {
    // detailStructuredLayout is sent as null and the five optional keys after it are left out;
    // both ways must end in no value, which stays distinct from a sent false.
    auto set = decode_ok<GenerateProductSetPromptsPayload>(
        R"({"accessToken":"t","platform":"p","productName":"n","sellingPoints":"s","productImagePath":"i",)"
        R"("extraProductImagePaths":["1","2","3","4","5"],"referenceImagePaths":[],"mainImageTypes":[],)"
        R"("detailImageTypes":[],"detailStructuredLayout":null})");
    EXPECT_EQ(set.extra_product_image_paths.size(), 5u) << "the handler, not the decoder, looks at three";
    EXPECT_FALSE(set.detail_structured_layout.has_value());
    EXPECT_FALSE(set.amazon_a_plus_module_rules.has_value());
    EXPECT_FALSE(set.marketing_content_type_rules.has_value());
    EXPECT_FALSE(set.marketing_ad_platform_type_rules.has_value());
    EXPECT_FALSE(set.generation_language.has_value());
    EXPECT_FALSE(set.prompt_language.has_value());

    // Six elements stop right before planCount, so both trailing fields fall back to no value.
    auto plan = decode_ok<PlanMainImageTypesPayload>(R"(["t","p","n","s","i",[]])");
    EXPECT_FALSE(plan.plan_count.has_value());
    EXPECT_FALSE(plan.prompt_language.has_value());
    // To reach promptLanguage by position, planCount needs a null in seventh place; without it
    // "en" would be read as the count.
    auto counted = decode_ok<PlanMainImageTypesPayload>(R"(["t","p","n","s","i",[],null,"en"])");
    EXPECT_FALSE(counted.plan_count.has_value());
    EXPECT_EQ(counted.prompt_language, "en");

    auto analyze = decode_ok<AnalyzeProductImagePayload>(
        R"({"accessToken":"t","imagePath":" a.png ","generationLanguage":null})");
    EXPECT_EQ(analyze.image_path, " a.png ");
    EXPECT_FALSE(analyze.generation_language.has_value());
}

}  // namespace
}  // namespace vantro::api
