// The installed workflow of a package (`<data root>/product-packages/
// <sourceEntry>/workspace.json`) and the file and folder operations behind
// its installation, some of which the custom node installation uses too.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/preparation/manager.h"
#include "infra/config/app_config.h"
#include "platform/result.h"
#include "products/product_package.h"

namespace vantro::core::preparation {

enum class ArchiveFormat { Zip, SevenZip };

// The installed workflow file; fails as the package paths fail for a name
// that leaves its folder.
Result<std::filesystem::path> workflow_dir(const infra::config::AppConfig& config, const products::WorkflowSpec& workflow);

// By the extension before any "?", any letter case; else "archiveFormatUnsupported".
Result<ArchiveFormat> archive_format_of(std::string_view text);
// `model.safetensors` → `model.safetensors.part`; no extension → `.part`.
std::filesystem::path part_file_path(const std::filesystem::path& target);

// The workflow step: the first source that works, extracted or written in a
// staging folder beside the workflow folder, then moved into place.
Status install_workflow(const RunContext& run, const products::WorkflowSpec& workflow);

std::optional<std::filesystem::path> find_workspace_json(const std::filesystem::path& folder);
Status clear_directory(const std::filesystem::path& folder);
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);
Status flatten_nested_workflow_dir(const std::filesystem::path& nested, const std::filesystem::path& destination);
Status flatten_single_wrapper_dir(const std::filesystem::path& folder);

}  // namespace vantro::core::preparation
