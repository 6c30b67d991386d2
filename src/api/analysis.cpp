#include "api/analysis.h"

#include "app_state/app_state.h"

namespace vantro::api::analysis {

cloud_api::AnalysisTarget analysis_target(const app_state::AppState& state, const std::string& token) {
    return {state.config().cloud_api_base_url, token};
}

template <class Reply>
Pending send_analysis(const app_state::AppState& state, std::string_view command, std::string token,
                      Result<infra::http::Request> request, Completion<Reply> done, ReplyReader<Reply> read) {
    if (!request) {
        done.resolve(Error{request.message()});
        return done.pending();
    }
    const cloud_api::AnalysisEndpoint& endpoint = cloud_api::analysis_endpoint(command);
    state.http().start(std::move(request).value(), [done, &endpoint, token = std::move(token), read](
                                                       infra::http::Outcome outcome) {
        done.resolve_on_workers(
            [&endpoint, token, read, outcome = std::move(outcome)] { return read(endpoint, outcome, token); });
    });
    return done.pending();
}

template Pending send_analysis(const app_state::AppState&, std::string_view, std::string, Result<infra::http::Request>,
                               Completion<cloud_api::ProductImageAnalysisResponse>,
                               ReplyReader<cloud_api::ProductImageAnalysisResponse>);
template Pending send_analysis(const app_state::AppState&, std::string_view, std::string, Result<infra::http::Request>,
                               Completion<cloud_api::ProductScenePromptResponse>,
                               ReplyReader<cloud_api::ProductScenePromptResponse>);
template Pending send_analysis(const app_state::AppState&, std::string_view, std::string, Result<infra::http::Request>,
                               Completion<cloud_api::MainImageTypesPlanResponse>,
                               ReplyReader<cloud_api::MainImageTypesPlanResponse>);
template Pending send_analysis(const app_state::AppState&, std::string_view, std::string, Result<infra::http::Request>,
                               Completion<cloud_api::ProductSetPromptsResult>,
                               ReplyReader<cloud_api::ProductSetPromptsResult>);
template Pending send_analysis(const app_state::AppState&, std::string_view, std::string, Result<infra::http::Request>,
                               Completion<cloud_api::DetailScreenPromptResponse>,
                               ReplyReader<cloud_api::DetailScreenPromptResponse>);

// ---- Product picture and image prompts -------------------------------------

Pending analyze_product_image(AnalyzeProductImagePayload payload, const app_state::AppState& state,
                              Completion<cloud_api::ProductImageAnalysisResponse> done) {
    return send_analysis(state, "analyze_product_image", payload.access_token,
                         cloud_api::analyze_product_image_request(analysis_target(state, payload.access_token),
                                                                  payload.image_path, payload.generation_language),
                         done);
}

Pending generate_selling_point_conversion_prompt(GenerateSellingPointConversionPromptPayload payload,
                                                 const app_state::AppState& state,
                                                 Completion<cloud_api::ProductScenePromptResponse> done) {
    const cloud_api::SellingPointConversionValues values{
        .base_image_path = std::move(payload.base_image_path),
        .extra_product_images = cloud_api::cleaned_list(payload.extra_product_image_paths),
        .platform_id = std::move(payload.platform_id),
        .generation_language = std::move(payload.generation_language),
        .aspect_ratio = std::move(payload.aspect_ratio),
        .product_name = std::move(payload.product_name),
        .target_selling_point = std::move(payload.target_selling_point),
        .prompt_language = std::move(payload.prompt_language),
    };
    return send_analysis(state, "generate_selling_point_conversion_prompt", payload.access_token,
                         cloud_api::generate_selling_point_conversion_prompt_request(
                             analysis_target(state, payload.access_token), values),
                         done);
}

Pending generate_product_scene_prompt(GenerateProductScenePromptPayload payload, const app_state::AppState& state,
                                      Completion<cloud_api::ProductScenePromptResponse> done) {
    return send_analysis(state, "generate_product_scene_prompt", payload.access_token,
                         cloud_api::generate_product_scene_prompt_request(
                             analysis_target(state, payload.access_token), payload.base_image_path,
                             payload.scene_image_path, payload.prompt_language),
                         done);
}

Pending generate_ecom_model_display_prompt(GenerateEcomModelDisplayPromptPayload payload,
                                           const app_state::AppState& state,
                                           Completion<cloud_api::ProductScenePromptResponse> done) {
    const cloud_api::EcomModelDisplayValues values{
        .base_image_path = std::move(payload.base_image_path),
        .reference_image_path = std::move(payload.reference_image_path),
        .scene_image_path = std::move(payload.scene_image_path),
        .product_name = std::move(payload.product_name),
        .selling_points = std::move(payload.selling_points),
        .prompt_language = std::move(payload.prompt_language),
    };
    return send_analysis(
        state, "generate_ecom_model_display_prompt", payload.access_token,
        cloud_api::generate_ecom_model_display_prompt_request(analysis_target(state, payload.access_token), values),
        done);
}

// ---- Plans, product set and detail screen ----------------------------------

// (second group)

// ---- Video scripts and storyboards -----------------------------------------

// (third group)

}  // namespace vantro::api::analysis
