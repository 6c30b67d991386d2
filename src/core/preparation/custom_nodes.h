// The custom nodes of a package: each from the first of its sources that
// works (an archive, a local folder or archive, or a git repository), built
// in a staging folder outside `custom_nodes` and renamed in, then its own
// requirements installed.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

// Each node is built in `<runtime root>/comfyui/<kCustomNodeStagingFolder>/
// <folder name>-<random>` and renamed into `custom_nodes` only when whole; a
// failed or stopped attempt removes its staging folder, and what a crash
// left there is removed at the next node's installation.
inline constexpr std::string_view kCustomNodeStagingFolder = ".custom_nodes-staging";

// True when at least one node was installed. A stop (the cancel, the exit)
// ends it at once with its own text, leaving the node's folder as it was;
// when every source of a node fails, the node's folder is removed. git is
// looked up in this process's PATH.
Result<bool> install_custom_nodes(const RunContext& run, const std::vector<products::CustomNodeDependency>& nodes,
                                  const std::vector<std::string>& ids);
// The same with git looked up in the folders of `git_search_path` (a PATH value).
Result<bool> install_custom_nodes(const RunContext& run, const std::vector<products::CustomNodeDependency>& nodes,
                                  const std::vector<std::string>& ids, std::string_view git_search_path);

}  // namespace vantro::core::preparation
