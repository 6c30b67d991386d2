#include "infra/cloud_api/analysis.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "infra/cloud_api/content_types.h"
#include "platform/utf8.h"

namespace vantro::infra::cloud_api {

using json::field;

const json::RecordDescriptor<ProductImageAnalysisResponse>& ProductImageAnalysisResponse::descriptor() {
    using R = ProductImageAnalysisResponse;
    static const json::RecordDescriptor<R> d{"ProductImageAnalysisResponse",
                                             {
                                                 field("productName", &R::product_name),
                                                 field("sellingPoints", &R::selling_points),
                                             }};
    return d;
}

const json::RecordDescriptor<MainImageTypesPlanResponse>& MainImageTypesPlanResponse::descriptor() {
    using R = MainImageTypesPlanResponse;
    static const json::RecordDescriptor<R> d{"MainImageTypesPlanResponse", {field("values", &R::values)}};
    return d;
}

const json::RecordDescriptor<ProductSetPromptsResult>& ProductSetPromptsResult::descriptor() {
    using R = ProductSetPromptsResult;
    static const json::RecordDescriptor<R> d{"ProductSetPromptsResult",
                                             {
                                                 field("mainPrompts", &R::main_prompts),
                                                 field("detailPrompt", &R::detail_prompt),
                                                 field("detailUnifiedDesign", &R::detail_unified_design),
                                                 field("detailScreenPrompts", &R::detail_screen_prompts),
                                             }};
    return d;
}

const json::RecordDescriptor<DetailScreenPromptResponse>& DetailScreenPromptResponse::descriptor() {
    using R = DetailScreenPromptResponse;
    static const json::RecordDescriptor<R> d{"DetailScreenPromptResponse",
                                             {
                                                 field("screenIndex", &R::screen_index),
                                                 field("screenPrompt", &R::screen_prompt),
                                             }};
    return d;
}

// ---- Product picture and image prompts -------------------------------------

namespace {
// The parts the picture and prompt forms are made of, each in its place.
namespace image_form {
struct Text {  // sent as it is, also when empty
    std::string name;
    std::string value;
};
struct TrimmedText {  // trimmed, and left out when absent or blank
    std::string name;
    std::optional<std::string> value;
};
struct File {  // read from its path as given; no path, no part
    std::string name;
    std::optional<std::string> path;
    std::string_view fallback_name;
    std::string_view read_text;
};
struct ExtraProductImages {  // the extra product list walk, with no reference images
    std::vector<std::string> entries;
};
using Part = std::variant<Text, TrimmedText, File, ExtraProductImages>;

Status append(Form& form, Part part) {
    if (auto* text = std::get_if<Text>(&part)) {
        append_text(form, std::move(text->name), std::move(text->value));
        return {};
    }
    if (auto* text = std::get_if<TrimmedText>(&part)) {
        append_trimmed_text(form, std::move(text->name), text->value);
        return {};
    }
    if (auto* extra = std::get_if<ExtraProductImages>(&part))
        return append_reference_image_parts(form, extra->entries, {});
    auto& image = std::get<File>(part);
    if (!image.path) return {};
    form.push_back(
        TRY(file_part(std::move(image.name), *image.path, image.fallback_name, MediaKind::Image, image.read_text)));
    return {};
}

// The command's request with the parts in the order given. Files are read in
// that order too, so when several cannot be read the text names the first.
Result<http::Request> request(std::string_view command, const AnalysisTarget& target, std::vector<Part> parts) {
    Form form;
    for (auto& part : parts) TRY(append(form, std::move(part)));
    return analysis_request(analysis_endpoint(command), target.cloud_api_base_url, target.access_token,
                            std::move(form));
}

}  // namespace image_form
}  // namespace

Result<http::Request> analyze_product_image_request(const AnalysisTarget& target, const std::string& image_path,
                                                    const std::optional<std::string>& generation_language) {
    return image_form::request("analyze_product_image", target,
                               {
                                   image_form::Text{"platform", "taobao"},
                                   image_form::File{"image", image_path, "image.png", "failed to read image file: {}"},
                                   image_form::TrimmedText{"generationLanguage", generation_language},
                               });
}

Result<http::Request> generate_selling_point_conversion_prompt_request(const AnalysisTarget& target,
                                                                       const SellingPointConversionValues& values) {
    return image_form::request(
        "generate_selling_point_conversion_prompt", target,
        {
            image_form::Text{"platformId", values.platform_id},
            image_form::Text{"generationLanguage", values.generation_language},
            image_form::Text{"aspectRatio", values.aspect_ratio},
            image_form::Text{"productName", values.product_name},
            image_form::Text{"targetSellingPoint", values.target_selling_point},
            image_form::File{"baseImage", values.base_image_path, "base.png", "failed to read base image file: {}"},
            image_form::TrimmedText{"promptLanguage", values.prompt_language},
            image_form::ExtraProductImages{values.extra_product_images},
        });
}

Result<http::Request> generate_product_scene_prompt_request(const AnalysisTarget& target,
                                                            const std::string& base_image_path,
                                                            const std::string& scene_image_path,
                                                            const std::optional<std::string>& prompt_language) {
    return image_form::request(
        "generate_product_scene_prompt", target,
        {
            image_form::File{"baseImage", base_image_path, "base.png", "failed to read base image file: {}"},
            image_form::File{"sceneImage", scene_image_path, "scene.png", "failed to read scene image file: {}"},
            image_form::TrimmedText{"promptLanguage", prompt_language},
        });
}

Result<http::Request> generate_ecom_model_display_prompt_request(const AnalysisTarget& target,
                                                                 const EcomModelDisplayValues& values) {
    return image_form::request(
        "generate_ecom_model_display_prompt", target,
        {
            image_form::Text{"productName", values.product_name},
            image_form::Text{"sellingPoints", values.selling_points},
            image_form::File{"baseImage", values.base_image_path, "base.png", "failed to read base image file: {}"},
            image_form::File{"referenceImage", values.reference_image_path, "reference.png",
                             "failed to read reference image file: {}"},
            image_form::TrimmedText{"promptLanguage", values.prompt_language},
            image_form::File{"sceneImage", values.scene_image_path, "scene.png", "failed to read scene image file: {}"},
        });
}

// ---- Plans, product set and detail screen ----------------------------------

// (second group)

// ---- Video scripts and storyboards -----------------------------------------

// (third group)

}  // namespace vantro::infra::cloud_api
