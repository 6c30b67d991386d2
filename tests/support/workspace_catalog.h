// The catalog a product workspace reads, in the cloud's wire form: the 24
// cloud products its dialogs, canvas tools and inspiration view look up by
// product type, and their points rules. The eight canvas edit tools carry
// two models each (priced apart), and the options their rows offer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantro::testing {

// What each edit tool's first model costs; the second costs one more.
inline constexpr int kWorkspaceToolCost = 6;

nlohmann::json workspace_catalog();

// The product types of the catalog, in its order.
std::vector<std::string> workspace_product_types();

}  // namespace vantro::testing
