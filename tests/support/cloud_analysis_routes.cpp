#include "support/cloud_analysis_routes.h"

namespace vantro::testing {

const std::vector<AnalysisRoute>& analysis_routes() {
    static const std::vector<AnalysisRoute> routes{
        // ---- Product picture and image prompts ----
        // (first group)

        // ---- Plans, product set and detail screen ----
        // (second group)

        // ---- Video scripts and storyboards ----
        // (third group)
    };
    return routes;
}

}  // namespace vantro::testing
