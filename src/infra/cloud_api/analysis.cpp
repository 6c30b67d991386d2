#include "infra/cloud_api/analysis.h"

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

// (first group)

// ---- Plans, product set and detail screen ----------------------------------

// (second group)

// ---- Video scripts and storyboards -----------------------------------------

// (third group)

}  // namespace vantro::infra::cloud_api
