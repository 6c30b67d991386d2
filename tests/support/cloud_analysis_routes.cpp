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
        // (second group)

        // ---- Video scripts and storyboards ----
        // (third group)
    };
    return routes;
}

}  // namespace vantro::testing
