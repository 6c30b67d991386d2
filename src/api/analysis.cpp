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

// (first group)

// ---- Plans, product set and detail screen ----------------------------------

// (second group)

// ---- Video scripts and storyboards -----------------------------------------

// (third group)

}  // namespace vantro::api::analysis
