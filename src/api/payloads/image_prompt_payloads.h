// Request records of the commands that ask the cloud service for an image
// prompt. Texts are kept exactly as the page sent them; reading the files,
// trimming and the multipart request are the handlers' work.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "infra/json/record.h"

namespace vantro::api {

// generate_selling_point_conversion_prompt
struct GenerateSellingPointConversionPromptPayload {
    std::string access_token;
    std::string base_image_path;
    std::vector<std::string> extra_product_image_paths;  // web addresses or files
    std::string platform_id;
    std::string generation_language;
    std::string aspect_ratio;
    std::string product_name;
    std::string target_selling_point;
    std::optional<std::string> prompt_language;

    bool operator==(const GenerateSellingPointConversionPromptPayload&) const = default;
    static const infra::json::RecordDescriptor<GenerateSellingPointConversionPromptPayload>& descriptor();
};

// generate_product_scene_prompt; the scene image is required here.
struct GenerateProductScenePromptPayload {
    std::string access_token;
    std::string base_image_path;
    std::string scene_image_path;
    std::optional<std::string> prompt_language;

    bool operator==(const GenerateProductScenePromptPayload&) const = default;
    static const infra::json::RecordDescriptor<GenerateProductScenePromptPayload>& descriptor();
};

// generate_ecom_model_display_prompt; the scene image is optional here.
struct GenerateEcomModelDisplayPromptPayload {
    std::string access_token;
    std::string base_image_path;
    std::string reference_image_path;
    std::optional<std::string> scene_image_path;
    std::string product_name;
    std::string selling_points;
    std::optional<std::string> prompt_language;

    bool operator==(const GenerateEcomModelDisplayPromptPayload&) const = default;
    static const infra::json::RecordDescriptor<GenerateEcomModelDisplayPromptPayload>& descriptor();
};

}  // namespace vantro::api
