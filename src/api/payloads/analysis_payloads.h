// Request records of the commands with which the cloud service looks at a
// product and plans or writes the pictures of a product set. Texts are kept
// exactly as the page sent them; reading files, trimming and the multipart
// request are the handlers' work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/json/record.h"

namespace vantro::api {

// analyze_product_image
struct AnalyzeProductImagePayload {
    std::string access_token;
    std::string image_path;
    std::optional<std::string> generation_language;

    bool operator==(const AnalyzeProductImagePayload&) const = default;
    static const infra::json::RecordDescriptor<AnalyzeProductImagePayload>& descriptor();
};

// One picture kind to choose from: an object by key or a two-element array.
struct MainImageTypePlanCandidateItem {
    std::string value;
    std::string label;

    bool operator==(const MainImageTypePlanCandidateItem&) const = default;
    static const infra::json::RecordDescriptor<MainImageTypePlanCandidateItem>& descriptor();
};

// plan_main_image_types, plan_detail_image_screens, plan_amazon_a_plus_modules
struct PlanMainImageTypesPayload {
    std::string access_token;
    std::string platform;
    std::string product_name;
    std::string selling_points;
    std::string product_image_path;
    std::vector<MainImageTypePlanCandidateItem> candidates;
    std::optional<std::uint32_t> plan_count;  // passed on unchecked; 0 included
    std::optional<std::string> prompt_language;

    bool operator==(const PlanMainImageTypesPayload&) const = default;
    static const infra::json::RecordDescriptor<PlanMainImageTypesPayload>& descriptor();
};

// generate_product_set_prompts
struct GenerateProductSetPromptsPayload {
    std::string access_token;
    std::string platform;
    std::string product_name;
    std::string selling_points;
    std::string product_image_path;
    std::vector<std::string> extra_product_image_paths;
    std::vector<std::string> reference_image_paths;
    std::vector<std::string> main_image_types;
    std::vector<std::string> detail_image_types;
    std::optional<bool> detail_structured_layout;
    std::optional<bool> amazon_a_plus_module_rules;
    std::optional<bool> marketing_content_type_rules;
    std::optional<bool> marketing_ad_platform_type_rules;
    std::optional<std::string> generation_language;
    std::optional<std::string> prompt_language;

    bool operator==(const GenerateProductSetPromptsPayload&) const = default;
    static const infra::json::RecordDescriptor<GenerateProductSetPromptsPayload>& descriptor();
};

// generate_detail_screen_prompt
struct GenerateDetailScreenPromptPayload {
    std::string access_token;
    std::string platform;
    std::string product_name;
    std::string selling_points;
    std::string product_image_path;
    std::vector<std::string> extra_product_image_paths;
    std::vector<std::string> reference_image_paths;
    std::string unified_design_snapshot;
    std::int32_t target_screen_index = 0;  // into screen_order, from 0; passed on unchecked
    std::vector<std::string> screen_order;
    std::vector<std::string> screen_prompts;
    std::optional<std::string> generation_language;
    std::optional<std::string> prompt_language;

    bool operator==(const GenerateDetailScreenPromptPayload&) const = default;
    static const infra::json::RecordDescriptor<GenerateDetailScreenPromptPayload>& descriptor();
};

}  // namespace vantro::api
