// After a local prompt has finished: bringing ComfyUI's images into the
// task's output folder under their final names, removing ComfyUI's own
// copies, and describing the images as the task's output assets.
//
// Every name that ComfyUI reports (storage type, sub-folder, file name) must
// stay inside the folder it names before it is read or deleted. Output files
// are written complete under a hidden name and then given their final name:
// a new name is taken only if it is still free (two workers never write one
// file), a replaced input image is renamed over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/executor/local_catalog.h"
#include "core/executor/published_outputs.h"
#include "core/task/task_model.h"
#include "infra/comfyui/comfyui_records.h"
#include "infra/config/app_config.h"
#include "platform/result.h"
#include "platform/staged_file.h"

namespace vantro::core::executor {

using infra::comfyui::HistoryOutputImage;
using infra::comfyui::UploadImageResponse;
using task::Task;

// Copies or re-encodes each image into the folder the task's "output_dir"
// names ("0": beside the input image; "1": the same, and the first image
// replaces the input image), named after the task, and returns the saved
// paths in order. Nothing is copied without an output folder. An image that
// an earlier run of the task already saved under its name (see
// PublishedOutputs) keeps that file; one whose file cannot be found is passed
// over with a warning; the first failure to write ends the copy.
Result<std::vector<std::filesystem::path>> copy_outputs(const infra::config::AppConfig& config,
                                                        const LocalCatalog& catalog, const Task& task,
                                                        std::span<const HistoryOutputImage> images,
                                                        PublishedOutputs& published);

// Whether the task asks for its images to be saved into a folder.
bool saves_outputs(const Task& task);

// Where ComfyUI keeps files of a storage type: `<data root>/<type>`,
// `<runtime root>/comfyui/<type>`, `<runtime root>/<type>`. Empty when the
// type is not a plain relative name.
std::vector<std::filesystem::path> storage_folders(const infra::config::AppConfig& config, std::string_view type);

// The first existing file or folder among folder/subfolder/filename,
// folder/subfolder/<last part of filename> (both only with a sub-folder),
// folder/filename and folder/<last part of filename>, for each folder in
// order. A candidate that would leave its folder is never one.
std::optional<std::filesystem::path> find_output_file(std::span<const std::filesystem::path> folders,
                                                      std::string_view subfolder, std::string_view filename);

// The name tried at attempt `attempt`: the name itself first, then
// "{stem}_{attempt}.{extension}" ("{stem}_{attempt}" without an extension).
std::string numbered_output_name(std::string_view name, std::uint64_t attempt);

// Removes the uploaded input image and the produced images from ComfyUI's
// folders. Never fails: each file that cannot be removed is a warning.
void cleanup_comfyui_artifacts(const infra::config::AppConfig& config, const UploadImageResponse& upload,
                               std::span<const HistoryOutputImage> images);

// One output asset: {filename, imageIndex, nodeId, role, storageType,
// subfolder, type: "image", url: ComfyUI's view address of the image}.
JsonValue output_asset(std::string_view base_url, const HistoryOutputImage& image, std::string_view role);

// Every image as an asset: the first "primary", the others "additional".
std::vector<JsonValue> outputs_with_roles(std::string_view base_url, std::span<const HistoryOutputImage> images);

// The assets the package's mapping selects (its primary, then each
// additional selector's images, none twice); all images when it selects
// nothing. One asset is always "primary".
std::vector<JsonValue> select_outputs(std::string_view base_url, std::span<const HistoryOutputImage> images,
                                      const OutputMapping& mapping);

// {assetCount, assets, primaryAsset, primaryPath, savedPaths}.
JsonValue local_task_output(std::span<const std::filesystem::path> saved_paths, const std::vector<JsonValue>& assets,
                            std::size_t asset_count);

}  // namespace vantro::core::executor
