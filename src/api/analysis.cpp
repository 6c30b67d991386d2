#include "api/analysis.h"

#include <optional>

#include "app_state/app_state.h"
#include "platform/utf8.h"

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

// (first group)

// ---- Plans, product set and detail screen ----------------------------------

// (second group)

// ---- Video scripts and storyboards -----------------------------------------

namespace {

constexpr std::string_view kMissingReferenceVideo = "缺少参考视频。";

// The text without the white space around it; none when nothing remains.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = platform::trimmed(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

Pending generate_main_product_video_script(GenerateMainProductVideoScriptPayload payload,
                                           const app_state::AppState& state,
                                           Completion<cloud_api::ProductScenePromptResponse> done) {
    cloud_api::MainProductVideoScriptValues values{
        .base_image_path = std::move(payload.base_image_path),
        .first_frame = trimmed_or_none(payload.first_frame_image_path),
        .extra_product_images = cloud_api::cleaned_list(payload.extra_product_image_paths),
        .composition_modules = std::move(payload.composition_modules),
        .duration_seconds = payload.duration_seconds,
        .generation_language = std::move(payload.generation_language),
        .narration_enabled = payload.narration_enabled,
        .subtitles_enabled = payload.subtitles_enabled,
        .product_name = std::move(payload.product_name),
        .selling_points = std::move(payload.selling_points),
        .prompt_language = std::move(payload.prompt_language),
    };
    return send_analysis(state, "generate_main_product_video_script", payload.access_token,
                         cloud_api::generate_main_product_video_script_request(
                             analysis_target(state, payload.access_token), values),
                         done);
}

Pending generate_spoken_commerce_video_prompt(GenerateSpokenCommerceVideoPromptPayload payload,
                                              const app_state::AppState& state,
                                              Completion<cloud_api::ProductScenePromptResponse> done) {
    cloud_api::SpokenCommerceVideoPromptValues values{
        .base_image_path = std::move(payload.base_image_path),
        .extra_product_images = cloud_api::cleaned_list(payload.extra_product_image_paths),
        .product_name = std::move(payload.product_name),
        .selling_points = std::move(payload.selling_points),
        .generation_language = std::move(payload.generation_language),
        .duration_seconds = payload.duration_seconds,
        .resolution = std::move(payload.resolution),
        .ratio = std::move(payload.ratio),
        .host_gender_label = std::move(payload.host_gender_label),
        .host_skin_label = std::move(payload.host_skin_label),
        .host_age_label = std::move(payload.host_age_label),
        .host_race_label = std::move(payload.host_race_label),
        .prompt_language = std::move(payload.prompt_language),
    };
    return send_analysis(state, "generate_spoken_commerce_video_prompt", payload.access_token,
                         cloud_api::generate_spoken_commerce_video_prompt_request(
                             analysis_target(state, payload.access_token), values),
                         done);
}

Pending generate_viral_video_replica_storyboard_prompt(GenerateViralVideoReplicaStoryboardPromptPayload payload,
                                                       const app_state::AppState& state,
                                                       Completion<cloud_api::ProductScenePromptResponse> done) {
    std::string reference_video = platform::trimmed(payload.reference_video_path);
    if (reference_video.empty()) {
        done.resolve(Error{std::string(kMissingReferenceVideo)});
        return done.pending();
    }
    cloud_api::ViralVideoReplicaStoryboardValues values{
        .reference_video = std::move(reference_video),
        .base_image_path = std::move(payload.base_image_path),
        .extra_product_images = cloud_api::cleaned_list(payload.extra_product_image_paths),
        .product_name = std::move(payload.product_name),
        .selling_points = std::move(payload.selling_points),
        .character_image_path = trimmed_or_none(payload.character_image_path),
        .prompt_language = std::move(payload.prompt_language),
        .duration_seconds = payload.duration_seconds,
    };
    return send_analysis(state, "generate_viral_video_replica_storyboard_prompt", payload.access_token,
                         cloud_api::generate_viral_video_replica_storyboard_prompt_request(
                             analysis_target(state, payload.access_token), values),
                         done);
}

Pending generate_video_product_replace_storyboard_script(GenerateVideoProductReplaceStoryboardScriptPayload payload,
                                                         const app_state::AppState& state,
                                                         Completion<cloud_api::ProductScenePromptResponse> done) {
    return send_analysis(state, "generate_video_product_replace_storyboard_script", payload.access_token,
                         cloud_api::generate_video_product_replace_storyboard_script_request(
                             analysis_target(state, payload.access_token), payload.reference_video_path,
                             payload.replace_subject_name, payload.duration_seconds),
                         done);
}

}  // namespace vantro::api::analysis
