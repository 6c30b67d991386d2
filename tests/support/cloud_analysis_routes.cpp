#include "support/cloud_analysis_routes.h"

namespace vantro::testing {

const std::vector<AnalysisRoute>& analysis_routes() {
    static const std::vector<AnalysisRoute> routes{
        // ---- Product picture and image prompts ----
        // (first group)

        // ---- Plans, product set and detail screen ----
        // The plans' picture is optional: only the texts are always there.
        {"/analysis/main-image-types-plan-multipart",
         {{"platform", PartKind::Text},
          {"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"candidatesJson", PartKind::Text}},
         R"({"values":["white-background","scene"]})"},
        {"/analysis/detail-image-screens-plan-multipart",
         {{"platform", PartKind::Text},
          {"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"candidatesJson", PartKind::Text}},
         R"({"values":["hero","size-chart"]})"},
        {"/analysis/amazon-a-plus-modules-plan-multipart",
         {{"platform", PartKind::Text},
          {"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"candidatesJson", PartKind::Text}},
         R"({"values":["comparison-chart"]})"},
        {"/analysis/product-set-prompts-multipart",
         {{"platform", PartKind::Text},
          {"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"mainImageTypes", PartKind::Text},
          {"detailImageTypes", PartKind::Text},
          {"detailStructuredLayout", PartKind::Text},
          {"productImage", PartKind::Image}},
         R"({"mainPrompts":{"white-background":"a product on white"},"detailPrompt":"a long detail page",)"
         R"("detailUnifiedDesign":"","detailScreenPrompts":[]})"},
        {"/analysis/product-detail-screen-prompt-multipart",
         {{"platform", PartKind::Text},
          {"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"unifiedDesignSnapshot", PartKind::Text},
          {"targetScreenIndex", PartKind::Text},
          {"screenOrder", PartKind::Text},
          {"screenPrompts", PartKind::Text},
          {"productImage", PartKind::Image}},
         R"({"screenIndex":0,"screenPrompt":"the first screen, rewritten"})"},

        // ---- Video scripts and storyboards ----
        // (third group)
    };
    return routes;
}

}  // namespace vantro::testing
