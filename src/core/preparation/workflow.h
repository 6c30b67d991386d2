// The installed workflow of a package (`<data root>/product-packages/
// <sourceEntry>/workspace.json`) and the file and folder operations behind
// its installation, some of which the custom node installation uses too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/preparation/manager.h"
#include "infra/config/app_config.h"
#include "infra/runtime/archive.h"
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
// staging folder beside the workflow folder, then moved into place. A cancel
// ends it at once with the cancel's own text.
Status install_workflow(const RunContext& run, const products::WorkflowSpec& workflow);

// The ZIP failure in the words of one kind of item ("workflow", "custom
// node"): "failed to open {kind} zip archive: {}", "failed to read {kind} zip
// entry: {}", "failed to create {kind} archive dir|parent|file: {}" and
// "failed to extract {kind} archive entry: {}" (a refused link included).
std::string describe_zip_failure(const infra::runtime::archive::ZipFailure& failure, std::string_view kind);

// Extracts the archive file into `folder` (created when missing): ZIP in
// the process, 7z through 7-Zip after its listing was checked. ZIP failures
// are worded for `kind`; 7-Zip's reach the caller unchanged.
Status extract_archive_file(const std::filesystem::path& archive, ArchiveFormat format,
                            const std::filesystem::path& folder, std::string_view kind);

// Makes `target` (`<folder>/workspace.json`) stand after an extraction into
// its folder: the folder that holds the first `workspace.json` found is
// lifted into the workflow folder. Never changes a `workspace.json`.
Status normalize_workspace_json(const std::filesystem::path& target);

// Depth first, the entries of each folder in reverse listing order; links
// are never followed.
std::optional<std::filesystem::path> find_workspace_json(const std::filesystem::path& folder);
// Removes everything in the folder, which stays; a missing folder is no failure.
Status clear_directory(const std::filesystem::path& folder);
// Links inside the source are copied as the files they lead to.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);
// Moves everything in `nested` into `destination`, replacing files of the
// same names, then removes `nested`.
Status flatten_nested_workflow_dir(const std::filesystem::path& nested, const std::filesystem::path& destination);
// When the folder holds exactly one entry and it is a folder, lifts its content up.
Status flatten_single_wrapper_dir(const std::filesystem::path& folder);

}  // namespace vantro::core::preparation
