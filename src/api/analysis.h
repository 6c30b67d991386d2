// The analysis commands: the cloud looks at a product picture, plans the
// pictures of a set, or writes the prompt or script that an image or video
// task then uses. Each handler cleans what its command cleans (extra lists,
// the first frame, blank paths), has the request built on its worker (the
// local files are opened there), and hands it to the state's HTTP client;
// the reply is read on the `async` workers when it has arrived, so no worker
// waits for the cloud.
#pragma once

#include <string>
#include <string_view>

#include "api/binding.h"
#include "api/payloads/analysis_payloads.h"
#include "api/payloads/image_prompt_payloads.h"
#include "api/payloads/video_prompt_payloads.h"
#include "infra/cloud_api/analysis.h"
#include "infra/http/http_client.h"
#include "platform/result.h"

namespace vantro::app_state {
class AppState;
}

namespace vantro::api::analysis {

namespace cloud_api = infra::cloud_api;

// Where the state's configuration sends an analysis request, under `token`.
cloud_api::AnalysisTarget analysis_target(const app_state::AppState& state, const std::string& token);

// How a reply is read once its exchange has ended.
template <class Reply>
using ReplyReader = Result<Reply> (*)(const cloud_api::AnalysisEndpoint&, const infra::http::Outcome&,
                                      std::string_view token);

// Starts `request` (or answers its failure at once) and answers `done` with
// the reply `read` makes of the outcome, on the `async` workers.
template <class Reply>
Pending send_analysis(const app_state::AppState& state, std::string_view command, std::string token,
                      Result<infra::http::Request> request, Completion<Reply> done,
                      ReplyReader<Reply> read = &cloud_api::analysis_reply<Reply>);

// ---- Product picture and image prompts -------------------------------------

Pending analyze_product_image(AnalyzeProductImagePayload payload, const app_state::AppState& state,
                              Completion<cloud_api::ProductImageAnalysisResponse> done);
// The extra product list goes trimmed and without its blank entries.
Pending generate_selling_point_conversion_prompt(GenerateSellingPointConversionPromptPayload payload,
                                                 const app_state::AppState& state,
                                                 Completion<cloud_api::ProductScenePromptResponse> done);
Pending generate_product_scene_prompt(GenerateProductScenePromptPayload payload, const app_state::AppState& state,
                                      Completion<cloud_api::ProductScenePromptResponse> done);
Pending generate_ecom_model_display_prompt(GenerateEcomModelDisplayPromptPayload payload,
                                           const app_state::AppState& state,
                                           Completion<cloud_api::ProductScenePromptResponse> done);

// ---- Plans, product set and detail screen ----------------------------------

// The three plans send the same form to their own endpoints; the values the
// cloud chose come back unfiltered (the page keeps those among its candidates).
Pending plan_main_image_types(PlanMainImageTypesPayload payload, const app_state::AppState& state,
                              Completion<cloud_api::MainImageTypesPlanResponse> done);
Pending plan_detail_image_screens(PlanMainImageTypesPayload payload, const app_state::AppState& state,
                                  Completion<cloud_api::MainImageTypesPlanResponse> done);
Pending plan_amazon_a_plus_modules(PlanMainImageTypesPayload payload, const app_state::AppState& state,
                                   Completion<cloud_api::MainImageTypesPlanResponse> done);
Pending generate_product_set_prompts(GenerateProductSetPromptsPayload payload, const app_state::AppState& state,
                                     Completion<cloud_api::ProductSetPromptsResult> done);
Pending generate_detail_screen_prompt(GenerateDetailScreenPromptPayload payload, const app_state::AppState& state,
                                      Completion<cloud_api::DetailScreenPromptResponse> done);

// ---- Video scripts and storyboards -----------------------------------------
// Extra lists are trimmed and their blank entries dropped before anything is
// read; the first frame, the viral replica's reference video and its
// character image are trimmed, and count as none when blank.

Pending generate_main_product_video_script(GenerateMainProductVideoScriptPayload payload,
                                           const app_state::AppState& state,
                                           Completion<cloud_api::ProductScenePromptResponse> done);

Pending generate_spoken_commerce_video_prompt(GenerateSpokenCommerceVideoPromptPayload payload,
                                              const app_state::AppState& state,
                                              Completion<cloud_api::ProductScenePromptResponse> done);

// A blank reference video: "缺少参考视频。", before any file is read.
Pending generate_viral_video_replica_storyboard_prompt(GenerateViralVideoReplicaStoryboardPromptPayload payload,
                                                       const app_state::AppState& state,
                                                       Completion<cloud_api::ProductScenePromptResponse> done);

// The reference video is read from its path as given, blank or not.
Pending generate_video_product_replace_storyboard_script(GenerateVideoProductReplaceStoryboardScriptPayload payload,
                                                         const app_state::AppState& state,
                                                         Completion<cloud_api::ProductScenePromptResponse> done);

}  // namespace vantro::api::analysis
