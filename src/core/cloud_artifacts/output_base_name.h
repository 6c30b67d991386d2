// The file name of a task's output image, shared by the saving of local and
// cloud results: a base name from the task (a custom name, else the stem of
// the file it works on, else "output", shaped by the product's template),
// then the image's position and extension.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/task/task_model.h"

namespace vantro::core::cloud_artifacts {

// "{base}.{extension}" for position 0, "{base}_{position}.{extension}" after
// it. The base is the trimmed input "custom_base_name" when it is not blank;
// otherwise the stem of the first of the task's file path and the input's
// "product_image", "replacement_image", "model_display_image", "source_image"
// and "image" that gives one, else "output", with every "{baseName}" of a
// non-blank `file_name_template` replaced by it. "/" and "\" in the base
// become "_", so the name never reaches into another folder.
std::string output_base_name(const task::Task& task, const std::optional<std::string>& file_name_template,
                             std::uint64_t position, std::string_view extension);

}  // namespace vantro::core::cloud_artifacts
