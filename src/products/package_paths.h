// Where the parts of a product package lie on disk. Each place is named by
// catalog text, so each must stay inside its own folder: the workflow under
// the data root's `product-packages`, models under the runtime's
// `comfyui/models`, custom nodes under `comfyui/custom_nodes`, local sources
// under the application root.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"
#include "products/product_package.h"

namespace vantro::products {

// `<data root>/product-packages/<sourceEntry>`: the folder of `workspace.json`.
Result<std::filesystem::path> workflow_install_folder(const std::filesystem::path& data_root,
                                                      const WorkflowSpec& workflow);

// `<runtime root>/comfyui/models/<path>`; a blank path is
// "model {} is missing required path".
Result<std::filesystem::path> model_file_path(const std::filesystem::path& runtime_root, const ModelDependency& model);

// `targetDirName` when given, else `id`.
std::string_view custom_node_folder_name(const CustomNodeDependency& node);
// `<runtime root>/comfyui/custom_nodes/<folder name>`.
Result<std::filesystem::path> custom_node_folder(const std::filesystem::path& runtime_root,
                                                 const CustomNodeDependency& node);

// The file or folder of a "local_file" or "local_dir" source, under the
// application root.
Result<std::filesystem::path> local_source_path(const std::filesystem::path& app_root, const DownloadSource& source);

// The text rule for every folder and file name of the package that has no
// alternative (workflow folder, model paths that are not blank, custom node
// folders); the first one that breaks it, named.
Status check_package_paths(const ProductPackageManifest& package);

}  // namespace vantro::products
