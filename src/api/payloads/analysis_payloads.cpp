/*
 * Ties JSON keys to struct members for the product analysis and prompt requests, so that one
 * generic decoder can fill the records from an object by key or from an array by position. Each
 * descriptor() builds its table at the first call and returns a reference to that same constant
 * object from then on. The order of the field lines is the order of the array form: moving a line
 * changes what an array means, while objects decode as before. The plan request holds a list of
 * candidate items, which have a descriptor of their own.
 */
#include "api/payloads/analysis_payloads.h"

namespace vantro::api {

using infra::json::field;
using infra::json::Presence;
using infra::json::RecordDescriptor;

// In these records the optional fields stand last and are defaulted, so an
// array may end before them as well as an object leave them out; every
// required field needs its element.

const RecordDescriptor<AnalyzeProductImagePayload>& AnalyzeProductImagePayload::descriptor() {
    using P = AnalyzeProductImagePayload;
    // The shortest array has two elements, token then image path. A function-local static is
    // initialised once even when several threads make the first call together.
    static const RecordDescriptor<P> d{
        "AnalyzeProductImagePayload",
        {
            field("accessToken", &P::access_token),
            field("imagePath", &P::image_path),
            field("generationLanguage", &P::generation_language, Presence::Defaulted),
        }};
    return d;
}

const RecordDescriptor<MainImageTypePlanCandidateItem>& MainImageTypePlanCandidateItem::descriptor() {
    using P = MainImageTypePlanCandidateItem;
    // Both members are strings, so swapping these two fields would still compile, yet the array
    // ["a", "b"] would then give label "a" and value "b".
    static const RecordDescriptor<P> d{
        "MainImageTypePlanCandidateItem",
        {
            field("value", &P::value),
            field("label", &P::label),
        }};
    return d;
}

const RecordDescriptor<PlanMainImageTypesPayload>& PlanMainImageTypesPayload::descriptor() {
    using P = PlanMainImageTypesPayload;
    // Six required fields come first: an array of 6 leaves both optionals out, the seventh element
    // is planCount and the eighth promptLanguage. An array that gives a prompt language must
    // therefore fill the place of planCount too.
    static const RecordDescriptor<P> d{
        "PlanMainImageTypesPayload",
        {
            field("accessToken", &P::access_token),
            field("platform", &P::platform),
            field("productName", &P::product_name),
            field("sellingPoints", &P::selling_points),
            field("productImagePath", &P::product_image_path),
            field("candidates", &P::candidates),
            field("planCount", &P::plan_count, Presence::Defaulted),
            field("promptLanguage", &P::prompt_language, Presence::Defaulted),
        }};
    return d;
}

const RecordDescriptor<GenerateProductSetPromptsPayload>& GenerateProductSetPromptsPayload::descriptor() {
    using P = GenerateProductSetPromptsPayload;
    // Nine required fields and six defaulted ones, so an array runs from 9 to 15 elements. The
    // four switches are optional<bool>, which lets the handler tell a switch that was not sent
    // from an explicit false.
    static const RecordDescriptor<P> d{
        "GenerateProductSetPromptsPayload",
        {
            field("accessToken", &P::access_token),
            field("platform", &P::platform),
            field("productName", &P::product_name),
            field("sellingPoints", &P::selling_points),
            field("productImagePath", &P::product_image_path),
            field("extraProductImagePaths", &P::extra_product_image_paths),
            field("referenceImagePaths", &P::reference_image_paths),
            field("mainImageTypes", &P::main_image_types),
            field("detailImageTypes", &P::detail_image_types),
            field("detailStructuredLayout", &P::detail_structured_layout, Presence::Defaulted),
            field("amazonAPlusModuleRules", &P::amazon_a_plus_module_rules, Presence::Defaulted),
            field("marketingContentTypeRules", &P::marketing_content_type_rules, Presence::Defaulted),
            field("marketingAdPlatformTypeRules", &P::marketing_ad_platform_type_rules, Presence::Defaulted),
            field("generationLanguage", &P::generation_language, Presence::Defaulted),
            field("promptLanguage", &P::prompt_language, Presence::Defaulted),
        }};
    return d;
}

const RecordDescriptor<GenerateDetailScreenPromptPayload>& GenerateDetailScreenPromptPayload::descriptor() {
    using P = GenerateDetailScreenPromptPayload;
    // An array must reach at least its eleventh element, screenPrompts. The table does not relate
    // targetScreenIndex to the length of screenOrder: with three entries the indexes 0 to 2 name
    // one, while the signed member can also hold 3 or -1.
    static const RecordDescriptor<P> d{
        "GenerateDetailScreenPromptPayload",
        {
            field("accessToken", &P::access_token),
            field("platform", &P::platform),
            field("productName", &P::product_name),
            field("sellingPoints", &P::selling_points),
            field("productImagePath", &P::product_image_path),
            field("extraProductImagePaths", &P::extra_product_image_paths),
            field("referenceImagePaths", &P::reference_image_paths),
            field("unifiedDesignSnapshot", &P::unified_design_snapshot),
            field("targetScreenIndex", &P::target_screen_index),
            field("screenOrder", &P::screen_order),
            field("screenPrompts", &P::screen_prompts),
            field("generationLanguage", &P::generation_language, Presence::Defaulted),
            field("promptLanguage", &P::prompt_language, Presence::Defaulted),
        }};
    return d;
}

}  // namespace vantro::api
