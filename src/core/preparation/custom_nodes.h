// The custom nodes of a package: each from the first of its sources that
// works (an archive, a local folder or archive, or a git repository), built
// in a staging folder outside `custom_nodes` and renamed in, then its own
// requirements installed.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/preparation/manager.h"
#include "platform/result.h"
#include "products/product_package.h"

namespace vantro::core::preparation {

// Ids of the nodes that count as missing, in list order: no folder, or (with
// `check_classes` and declared classes) classes the server does not list.
std::vector<std::string> missing_custom_nodes(const std::filesystem::path& runtime_root,
                                              const std::vector<products::CustomNodeDependency>& nodes,
                                              const std::optional<std::set<std::string>>& node_classes,
                                              bool check_classes);

// True when at least one node was installed.
Result<bool> install_custom_nodes(const RunContext& run, const std::vector<products::CustomNodeDependency>& nodes,
                                  const std::vector<std::string>& ids);

}  // namespace vantro::core::preparation
