#include "support/cloud_analysis_routes.h"

namespace vantro::testing {

const std::vector<AnalysisRoute>& analysis_routes() {
    static const std::vector<AnalysisRoute> routes{
        // ---- Product picture and image prompts ----
        {"/analysis/product-image",
         {{"platform", PartKind::Text}, {"image", PartKind::Image}},
         R"({"productName":"双层保温杯","sellingPoints":"长效保温；一键开盖"})"},
        {"/analysis/selling-point-conversion-prompt",
         {{"platformId", PartKind::Text},
          {"generationLanguage", PartKind::Text},
          {"aspectRatio", PartKind::Text},
          {"productName", PartKind::Text},
          {"targetSellingPoint", PartKind::Text},
          {"baseImage", PartKind::Image}},
         R"({"prompt":"a cup keeping tea hot on a winter desk"})"},
        {"/analysis/product-scene-prompt",
         {{"baseImage", PartKind::Image}, {"sceneImage", PartKind::Image}},
         R"({"prompt":"the product on a sunlit kitchen counter"})"},
        {"/analysis/ecom-model-display-prompt",
         {{"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"baseImage", PartKind::Image},
          {"referenceImage", PartKind::Image}},
         R"({"prompt":"a model holding the product at chest height"})"},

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
