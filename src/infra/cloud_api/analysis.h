// The thirteen analysis requests of the cloud: what each sends, in its
// order, and the record its reply is read into. Each request operation takes
// the base address, the token and the values, reads its local files and
// builds its form; the frame (address, bearer, limits, the reading and the
// texts of each step) is `analysis_request.h`.
//
// A request operation gives the whole request or the text that ends the
// call before anything is sent; the reply is read with `analysis_reply`
// (or, for the product set, `product_set_prompts_reply`) on the endpoint
// of the same command.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/cloud_api/analysis_form.h"
#include "infra/cloud_api/analysis_request.h"
#include "infra/http/http_client.h"
#include "infra/json/json_node.h"
#include "infra/json/record.h"
#include "platform/result.h"

namespace vantro::infra::cloud_api {

// Where a request goes and under whose name: the base address as configured
// and the token exactly as the page sent it.
struct AnalysisTarget {
    std::string cloud_api_base_url;
    std::string access_token;
};

// ---- Reply records ---------------------------------------------------------

// analyze_product_image: what the cloud reads from the picture.
struct ProductImageAnalysisResponse {
    std::string product_name;
    std::string selling_points;

    bool operator==(const ProductImageAnalysisResponse&) const = default;
    static const json::RecordDescriptor<ProductImageAnalysisResponse>& descriptor();
};

// The three plans: the chosen candidate values.
struct MainImageTypesPlanResponse {
    std::vector<std::string> values;

    bool operator==(const MainImageTypesPlanResponse&) const = default;
    static const json::RecordDescriptor<MainImageTypesPlanResponse>& descriptor();
};

// generate_product_set_prompts, as the page receives it; read leniently by
// `parse_product_set_prompts`, written by its descriptor.
struct ProductSetPromptsResult {
    std::map<std::string, std::string> main_prompts;
    std::string detail_prompt;
    std::string detail_unified_design;
    std::vector<std::string> detail_screen_prompts;

    bool operator==(const ProductSetPromptsResult&) const = default;
    static const json::RecordDescriptor<ProductSetPromptsResult>& descriptor();
};

// generate_detail_screen_prompt: the screen and its new prompt.
struct DetailScreenPromptResponse {
    std::int32_t screen_index = 0;
    std::string screen_prompt;

    bool operator==(const DetailScreenPromptResponse&) const = default;
    static const json::RecordDescriptor<DetailScreenPromptResponse>& descriptor();
};

// ---- Product picture and image prompts -------------------------------------
// analyze_product_image, generate_selling_point_conversion_prompt,
// generate_product_scene_prompt, generate_ecom_model_display_prompt

// Each builds its form from the values as the page sent them: paths are read
// exactly as given (never trimmed, never fetched as web addresses), the
// optional languages go trimmed and only when something remains.

// The picture to read a name and selling points from; "platform" is always
// "taobao".
Result<http::Request> analyze_product_image_request(const AnalysisTarget& target, const std::string& image_path,
                                                    const std::optional<std::string>& generation_language);

struct SellingPointConversionValues {
    std::string base_image_path;
    // Local paths or web addresses, trimmed and without blank entries.
    std::vector<std::string> extra_product_images;
    std::string platform_id;
    std::string generation_language;
    std::string aspect_ratio;
    std::string product_name;
    std::string target_selling_point;
    std::optional<std::string> prompt_language;
};

Result<http::Request> generate_selling_point_conversion_prompt_request(const AnalysisTarget& target,
                                                                       const SellingPointConversionValues& values);

Result<http::Request> generate_product_scene_prompt_request(const AnalysisTarget& target,
                                                            const std::string& base_image_path,
                                                            const std::string& scene_image_path,
                                                            const std::optional<std::string>& prompt_language);

struct EcomModelDisplayValues {
    std::string base_image_path;
    std::string reference_image_path;
    // None: no scene part. Any text, the empty one included, is read.
    std::optional<std::string> scene_image_path;
    std::string product_name;
    std::string selling_points;
    std::optional<std::string> prompt_language;
};

Result<http::Request> generate_ecom_model_display_prompt_request(const AnalysisTarget& target,
                                                                 const EcomModelDisplayValues& values);

// ---- Plans, product set and detail screen ----------------------------------
// plan_main_image_types, plan_detail_image_screens, plan_amazon_a_plus_modules,
// generate_product_set_prompts, generate_detail_screen_prompt

// A picture kind the cloud may choose, as "candidatesJson" lists it.
struct ImageTypePlanCandidate {
    std::string value;
    std::string label;

    bool operator==(const ImageTypePlanCandidate&) const = default;
    static const json::RecordDescriptor<ImageTypePlanCandidate>& descriptor();
};

// What the three plans send; they differ only in their endpoint.
struct ImageTypePlanValues {
    std::string platform;
    std::string product_name;
    std::string selling_points;
    std::string product_image_path;  // trimmed; no part when no regular file lies there
    std::vector<ImageTypePlanCandidate> candidates;
    std::optional<std::uint32_t> plan_count;  // sent as it is, 0 included
    std::optional<std::string> prompt_language;
};

// plan_main_image_types, plan_detail_image_screens or
// plan_amazon_a_plus_modules, by `command`.
Result<http::Request> image_type_plan_request(std::string_view command, const AnalysisTarget& target,
                                              const ImageTypePlanValues& values);

struct ProductSetPromptsValues {
    std::string platform;
    std::string product_name;
    std::string selling_points;
    std::string product_image_path;  // trimmed, and must be readable
    std::vector<std::string> extra_product_image_paths;
    std::vector<std::string> reference_image_paths;
    std::vector<std::string> main_image_types;
    std::vector<std::string> detail_image_types;
    std::optional<bool> detail_structured_layout;  // always sent: none as the empty text
    std::optional<bool> amazon_a_plus_module_rules;
    std::optional<bool> marketing_content_type_rules;
    std::optional<bool> marketing_ad_platform_type_rules;
    std::optional<std::string> generation_language;
    std::optional<std::string> prompt_language;
};

Result<http::Request> product_set_prompts_request(const AnalysisTarget& target, const ProductSetPromptsValues& values);

// A product set reply body, read leniently: each field on its own, a field
// of the wrong kind as empty. A body that is no JSON value, is not an object,
// or holds none of the fields is no reply at all; the error is the reader's
// message.
Result<ProductSetPromptsResult> parse_product_set_prompts(std::string_view body);

// The reply reader of generate_product_set_prompts.
Result<ProductSetPromptsResult> product_set_prompts_reply(const AnalysisEndpoint& endpoint,
                                                          const http::Outcome& outcome, std::string_view token);

struct DetailScreenPromptValues {
    std::string platform;
    std::string product_name;
    std::string selling_points;
    std::string product_image_path;  // trimmed, and must be readable
    std::vector<std::string> extra_product_image_paths;
    std::vector<std::string> reference_image_paths;
    std::string unified_design_snapshot;
    std::int32_t target_screen_index = 0;  // sent unchecked, a negative one included
    std::vector<std::string> screen_order;
    std::vector<std::string> screen_prompts;
    std::optional<std::string> generation_language;
    std::optional<std::string> prompt_language;
};

Result<http::Request> detail_screen_prompt_request(const AnalysisTarget& target,
                                                   const DetailScreenPromptValues& values);

// ---- Video scripts and storyboards -----------------------------------------
// generate_main_product_video_script, generate_spoken_commerce_video_prompt,
// generate_viral_video_replica_storyboard_prompt,
// generate_video_product_replace_storyboard_script
//
// The extra lists come trimmed and without blank entries, and the first
// frame, the reference video and the character image trimmed (none when
// blank): the commands clean them before anything is read. The base image
// and the replace storyboard's reference video are read from their paths
// exactly as given.

// What the main product video script is written from.
struct MainProductVideoScriptValues {
    std::string base_image_path;
    std::optional<std::string> first_frame;  // a web address or a local image
    std::vector<std::string> extra_product_images;
    std::vector<std::string> composition_modules;
    std::int32_t duration_seconds = 0;
    std::string generation_language;
    bool narration_enabled = false;
    bool subtitles_enabled = true;
    std::string product_name;
    std::string selling_points;
    std::optional<std::string> prompt_language;
};

Result<http::Request> generate_main_product_video_script_request(const AnalysisTarget& target,
                                                                 const MainProductVideoScriptValues& values);

// What the spoken commerce video prompt is written from; the host labels
// are the texts the page shows.
struct SpokenCommerceVideoPromptValues {
    std::string base_image_path;
    std::vector<std::string> extra_product_images;
    std::string product_name;
    std::string selling_points;
    std::string generation_language;
    std::int32_t duration_seconds = 0;
    std::string resolution;
    std::string ratio;
    std::string host_gender_label;
    std::string host_skin_label;
    std::string host_age_label;
    std::string host_race_label;
    std::optional<std::string> prompt_language;
};

Result<http::Request> generate_spoken_commerce_video_prompt_request(const AnalysisTarget& target,
                                                                    const SpokenCommerceVideoPromptValues& values);

// What the viral replica storyboard is written from.
struct ViralVideoReplicaStoryboardValues {
    std::string reference_video;  // a web address or a local video, never blank
    std::string base_image_path;
    std::vector<std::string> extra_product_images;
    std::string product_name;
    std::string selling_points;
    std::optional<std::string> character_image_path;
    std::optional<std::string> prompt_language;
    std::int32_t duration_seconds = 0;
};

Result<http::Request> generate_viral_video_replica_storyboard_prompt_request(
    const AnalysisTarget& target, const ViralVideoReplicaStoryboardValues& values);

// The duration goes as the shortest decimal text that reads back as the
// same number, positional and without an exponent: 15, 7.5, 0.25, -3.
Result<http::Request> generate_video_product_replace_storyboard_script_request(const AnalysisTarget& target,
                                                                               const std::string& reference_video_path,
                                                                               const std::string& replace_subject_name,
                                                                               double duration_seconds);

}  // namespace vantro::infra::cloud_api
