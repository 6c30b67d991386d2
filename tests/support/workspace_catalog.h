// The catalog a product workspace reads, in the cloud's wire form: the 24
// cloud products its dialogs, canvas tools and inspiration view look up by
// product type, and their points rules. The eight canvas edit tools carry
// two models each (priced apart), and the options their rows offer.
//
// Beside it, what the cloud serves the workspace's feature dialogs: the six
// option lists of the option endpoint, and the kind of result each dialog's
// product type gives.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/cloud_task_service.h"

namespace vantro::testing {

// What each edit tool's first model costs; the second costs one more.
inline constexpr int kWorkspaceToolCost = 6;

nlohmann::json workspace_catalog();

// The product types of the catalog, in its order.
std::vector<std::string> workspace_product_types();

// The option keys of the feature dialogs, in the order the cloud lists them:
// "main_image_types", "detail_image_types", "amazon_a_plus_modules",
// "marketing_content_types", "ad_content_types", "main_video_types".
std::vector<std::string> workspace_option_keys();

// The record GET /products/options/{key} answers for one of those keys:
// {optionKey, name, options: [{label, value, ...}]}. Entries carry their
// category under any of the cloud's three keys ("category", "Category",
// "类目"), or none. The name is the dialog's own English title, so a page in
// English shows the same title with or without the answer. The plans' default
// replies (cloud_analysis_routes) pick values from these lists. Throws
// std::out_of_range for another key.
nlohmann::json workspace_option_list(std::string_view option_key);

// The result media of every product type the feature dialogs create: a
// picture for the image features, the storyboard and the video pre-analysis,
// a video with sound for the video features.
std::vector<std::pair<std::string, ResultMedia>> workspace_result_media();

}  // namespace vantro::testing
