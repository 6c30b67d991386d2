#include "support/cloud_analysis_routes.h"

namespace vantro::testing {

const std::vector<AnalysisRoute>& analysis_routes() {
    static const std::vector<AnalysisRoute> routes{
        // ---- Product picture and image prompts ----
        // (first group)

        // ---- Plans, product set and detail screen ----
        // (second group)

        // ---- Video scripts and storyboards ----
        // The reference video of the viral replica comes as a file or as an
        // address, so neither part is always there.
        {"/analysis/main-product-video-script",
         {{"compositionModules", PartKind::Text},
          {"durationSeconds", PartKind::Text},
          {"generationLanguage", PartKind::Text},
          {"narrationEnabled", PartKind::Text},
          {"subtitlesEnabled", PartKind::Text},
          {"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"baseImage", PartKind::Image}},
         R"({"prompt":"0-3s: the product turns on a white table"})"},
        {"/analysis/spoken-commerce-video-prompt-multipart",
         {{"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"generationLanguage", PartKind::Text},
          {"durationSeconds", PartKind::Text},
          {"resolution", PartKind::Text},
          {"ratio", PartKind::Text},
          {"hostGenderLabel", PartKind::Text},
          {"hostSkinLabel", PartKind::Text},
          {"hostAgeLabel", PartKind::Text},
          {"hostRaceLabel", PartKind::Text},
          {"baseImage", PartKind::Image}},
         R"({"prompt":"the host holds the product up to the camera"})"},
        {"/analysis/viral-video-replica-storyboard-prompt-multipart",
         {{"durationSeconds", PartKind::Text},
          {"productName", PartKind::Text},
          {"sellingPoints", PartKind::Text},
          {"baseImage", PartKind::Image}},
         R"({"prompt":"shot 1: the same opening, our product in hand"})"},
        {"/analysis/video-product-replace-storyboard-script-multipart",
         {{"durationSeconds", PartKind::Text},
          {"replaceSubjectName", PartKind::Text},
          {"referenceVideo", PartKind::Video}},
         R"({"prompt":"shot 1: the bottle stands where the cup stood"})"},
    };
    return routes;
}

}  // namespace vantro::testing
