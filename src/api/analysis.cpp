/*
 * Turns the payload of each analysis command into an HTTP request, starts it and delivers the
 * typed reply through a Completion, whose Pending goes back to the caller at once. An entry
 * function moves its payload into a values struct or passes the fields directly, has a cloud_api
 * builder make the request, and ends in send_analysis. From there control runs through the HTTP
 * callback to a reader that turns the outcome into the reply. The access token is used twice, in
 * the target the request is built for and again when the reply is read, so it must survive the
 * unpacking of the payload. The application state is used only while the call is being set up; the
 * callback does not hold it.
 */
#include "api/analysis.h"

#include <optional>

#include "app_state/app_state.h"
#include "platform/utf8.h"

namespace vantro::api::analysis {

// Pairs the configured base URL with the caller's token. The URL is read from the config on every
// call, so nothing here keeps an earlier value. The two members are filled by position, URL first.
cloud_api::AnalysisTarget analysis_target(const app_state::AppState& state, const std::string& token) {
    return {state.config().cloud_api_base_url, token};
}

// Common last step of the entry functions. It takes a request that may have failed to build, so
// callers need no error branch of their own: success and failure both come out through the same
// Pending. Callers that pass no reader get the default given in the template's declaration.
template <class Reply>
Pending send_analysis(const app_state::AppState& state, std::string_view command, std::string token,
                      Result<infra::http::Request> request, Completion<Reply> done, ReplyReader<Reply> read) {
    // This test must come before value() is taken below, because a failed Result holds no request.
    // Nothing is sent in that case. Only the message text is carried over into the new Error, and
    // the Pending returned is already resolved.
    if (!request) {
        done.resolve(Error{request.message()});
        return done.pending();
    }
    // The command is needed only for this lookup and is not captured by the callback, so its
    // string_view has to stay valid just until this function returns. The endpoint is held by
    // reference and read after that, so it must refer to an object that outlives the HTTP call,
    // never to a local or a temporary.
    const cloud_api::AnalysisEndpoint& endpoint = cloud_api::analysis_endpoint(command);
    // The completion is copied into the callback, not moved, because pending() is still called on
    // it after start() returns. The token is moved, since this function has no further use for it.
    state.http().start(std::move(request).value(), [done, &endpoint, token = std::move(token), read](
                                                       infra::http::Outcome outcome) {
        // The callback does not read the reply itself but hands the reading on as a closure. That
        // closure owns the outcome and its own copies of the token and reader, so it stays valid
        // after the callback has returned. Capturing any of these by reference would leave it
        // pointing at dead objects; only the endpoint, which is not owned here, is held that way.
        done.resolve_on_workers(
            [&endpoint, token, read, outcome = std::move(outcome)] { return read(endpoint, outcome, token); });
    });
    return done.pending();
}

// The template body is in this source file, so other source files can link only against the reply
// types instantiated here. A sixth reply type used from elsewhere needs its own instantiation, or
// the link fails with an undefined symbol.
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
    // The token is passed as a copy because the same call also reads payload.access_token to build
    // the target. C++ does not fix the order in which arguments are evaluated, so moving it here
    // could leave the target with an emptied token.
    return send_analysis(state, "analyze_product_image", payload.access_token,
                         cloud_api::analyze_product_image_request(analysis_target(state, payload.access_token),
                                                                  payload.image_path, payload.generation_language),
                         done);
}

Pending generate_selling_point_conversion_prompt(GenerateSellingPointConversionPromptPayload payload,
                                                 const app_state::AppState& state,
                                                 Completion<cloud_api::ProductScenePromptResponse> done) {
    // Designated initializers must follow the order in which the struct declares its members, so a
    // new field goes at its declared place, not at the end. The access token is deliberately left
    // in the payload, as it is read twice below.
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
    // The builder's result goes straight in as the request argument. If it holds an error,
    // send_analysis resolves the completion with that message, so no check is needed here.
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
    // From here on the payload's text fields are moved-from, and only access_token may still be
    // read from it. Anything else needed later must be taken from values.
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

namespace {

// Takes the payload by value so that its strings can be moved out. The token is not part of the
// result, so a caller that needs it must save it before giving the payload away.
cloud_api::ImageTypePlanValues image_type_plan_values(PlanMainImageTypesPayload payload) {
    std::vector<cloud_api::ImageTypePlanCandidate> candidates;
    candidates.reserve(payload.candidates.size());
    // The loop variable is a non-const reference so that the moves really take the strings; with a
    // const one they would silently become copies. Order is kept: candidates A, B, C come out as
    // A, B, C, and neither duplicates nor empty entries are dropped.
    for (auto& candidate : payload.candidates)
        candidates.push_back({std::move(candidate.value), std::move(candidate.label)});
    // Filled by position, so the order here must match the struct. Swapping two members of the
    // same type would still compile and send the values under the wrong names.
    return {std::move(payload.platform),           std::move(payload.product_name),
            std::move(payload.selling_points),     std::move(payload.product_image_path),
            std::move(candidates),                 payload.plan_count,
            std::move(payload.prompt_language)};
}

// Shared body of the three planning commands, which take the same payload and give the same reply
// type. They differ only in the command name, which chooses both the request that is built and the
// endpoint the reply is read with, so one value must serve both calls.
Pending plan_image_types(std::string_view command, PlanMainImageTypesPayload payload,
                         const app_state::AppState& state, Completion<cloud_api::MainImageTypesPlanResponse> done) {
    // Copied out first because the whole payload is moved away in the next statement. Reading
    // payload.access_token there, next to that move, would depend on argument evaluation order.
    std::string token = payload.access_token;
    auto request = cloud_api::image_type_plan_request(command, analysis_target(state, token),
                                                      image_type_plan_values(std::move(payload)));
    return send_analysis(state, command, std::move(token), std::move(request), std::move(done));
}

}  // namespace

Pending plan_main_image_types(PlanMainImageTypesPayload payload, const app_state::AppState& state,
                              Completion<cloud_api::MainImageTypesPlanResponse> done) {
    return plan_image_types("plan_main_image_types", std::move(payload), state, std::move(done));
}

Pending plan_detail_image_screens(PlanMainImageTypesPayload payload, const app_state::AppState& state,
                                  Completion<cloud_api::MainImageTypesPlanResponse> done) {
    return plan_image_types("plan_detail_image_screens", std::move(payload), state, std::move(done));
}

Pending plan_amazon_a_plus_modules(PlanMainImageTypesPayload payload, const app_state::AppState& state,
                                   Completion<cloud_api::MainImageTypesPlanResponse> done) {
    return plan_image_types("plan_amazon_a_plus_modules", std::move(payload), state, std::move(done));
}

Pending generate_product_set_prompts(GenerateProductSetPromptsPayload payload, const app_state::AppState& state,
                                     Completion<cloud_api::ProductSetPromptsResult> done) {
    // Fourteen values matched by position to the struct. The ninth to twelfth are passed without a
    // move; the rest give up their contents. A member inserted in the struct must be inserted at
    // the same place here. The picture lists are passed as they are, without cleaned_list.
    cloud_api::ProductSetPromptsValues values{std::move(payload.platform),
                                              std::move(payload.product_name),
                                              std::move(payload.selling_points),
                                              std::move(payload.product_image_path),
                                              std::move(payload.extra_product_image_paths),
                                              std::move(payload.reference_image_paths),
                                              std::move(payload.main_image_types),
                                              std::move(payload.detail_image_types),
                                              payload.detail_structured_layout,
                                              payload.amazon_a_plus_module_rules,
                                              payload.marketing_content_type_rules,
                                              payload.marketing_ad_platform_type_rules,
                                              std::move(payload.generation_language),
                                              std::move(payload.prompt_language)};
    // Built in its own statement so that the token has been read before the next one moves it out.
    // Joining the two statements would let the move happen first.
    auto request = cloud_api::product_set_prompts_request(analysis_target(state, payload.access_token), values);
    // The one command here that names its reader explicitly instead of relying on the default.
    return send_analysis(state, "generate_product_set_prompts", std::move(payload.access_token), std::move(request),
                         std::move(done), &cloud_api::product_set_prompts_reply);
}

Pending generate_detail_screen_prompt(GenerateDetailScreenPromptPayload payload, const app_state::AppState& state,
                                      Completion<cloud_api::DetailScreenPromptResponse> done) {
    // Twelve values by position, as in the product set above, with the design snapshot, the target
    // index, the screen order and the screen prompts between the picture lists and the two
    // languages. The index is passed on unchanged and is not adjusted to the screen order.
    cloud_api::DetailScreenPromptValues values{std::move(payload.platform),
                                               std::move(payload.product_name),
                                               std::move(payload.selling_points),
                                               std::move(payload.product_image_path),
                                               std::move(payload.extra_product_image_paths),
                                               std::move(payload.reference_image_paths),
                                               std::move(payload.unified_design_snapshot),
                                               payload.target_screen_index,
                                               std::move(payload.screen_order),
                                               std::move(payload.screen_prompts),
                                               std::move(payload.generation_language),
                                               std::move(payload.prompt_language)};
    auto request = cloud_api::detail_screen_prompt_request(analysis_target(state, payload.access_token), values);
    return send_analysis(state, "generate_detail_screen_prompt", std::move(payload.access_token), std::move(request),
                         std::move(done));
}

// ---- Video scripts and storyboards -----------------------------------------

namespace {

// Chinese for "Reference video is missing." It becomes the error message when the storyboard
// command below gets a blank path.
constexpr std::string_view kMissingReferenceVideo = "缺少参考视频。";

// The text without the white space around it; none when nothing remains.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = platform::trimmed(*text);
    // A text of blanks only, such as "   ", trims to "" and is treated like an absent one, while "
    // a.png " gives "a.png". Callers therefore never pass on an optional that is present but
    // empty.
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

Pending generate_main_product_video_script(GenerateMainProductVideoScriptPayload payload,
                                           const app_state::AppState& state,
                                           Completion<cloud_api::ProductScenePromptResponse> done) {
    // The first frame is optional, so a blank path counts as not given. The base picture path is
    // passed on untrimmed, and the extra pictures go through cleaned_list. The duration and the
    // two switches are copied unchanged.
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
    // The four host labels are passed on as plain text; nothing here checks or translates them. As
    // above, the token stays in the payload for the call that follows.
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
    // The reference video is required, so it is trimmed and tested before anything else is
    // unpacked. A path of "  " becomes "" and ends the call here: the completion is resolved with
    // the error, no request is built, and the caller still gets a Pending as usual.
    std::string reference_video = platform::trimmed(payload.reference_video_path);
    if (reference_video.empty()) {
        done.resolve(Error{std::string(kMissingReferenceVideo)});
        return done.pending();
    }
    // Uses the trimmed path from above, not the payload's original, so surrounding blanks never
    // reach the request. The character picture is optional and becomes none when blank, unlike the
    // reference video, where blank is an error.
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
    // With only three values to pass, no values struct is built and the payload fields go to the
    // builder directly, unmoved. The token is copied for the same reason as in the other calls
    // that build the request in place.
    return send_analysis(state, "generate_video_product_replace_storyboard_script", payload.access_token,
                         cloud_api::generate_video_product_replace_storyboard_script_request(
                             analysis_target(state, payload.access_token), payload.reference_video_path,
                             payload.replace_subject_name, payload.duration_seconds),
                         done);
}

}  // namespace vantro::api::analysis
