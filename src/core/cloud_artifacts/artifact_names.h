// What the saving of cloud results reads off a task and an artifact entry to
// name the files: the task's input image, the requested format, the
// extension an entry suggests, and the list of entries without repeats.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/task/task_model.h"

namespace vantro::core::cloud_artifacts {

using task::JsonValue;

// The trimmed text of an input member when it is a text that is not blank.
std::optional<std::string> input_text(const JsonValue& input, std::string_view key);

// The first non-blank of the input's "product_image", "replacement_image",
// "model_display_image", "source_image", the task's file path, then the
// input's "image", trimmed.
std::optional<std::filesystem::path> input_image_path(const task::Task& task);

// The extension of the input's "image", lower-cased; none when it has none.
std::optional<std::string> input_image_extension(const task::Task& task);

// The input's "target_format" trimmed and lower-cased when it is png, jpg,
// jpeg or webp.
std::optional<std::string> target_format(const task::Task& task);

// The extension an artifact suggests: by its "contentType" (png, jpg, webp,
// mp4, mov), else the extension of the address's last segment as written,
// else by that segment's ending (mp4, mov, webm), else "png". An extension
// from the address is taken only when it keeps the file name one plain
// component, so cloud text never reaches another folder.
std::string extension_for(const JsonValue& entry, std::string_view address);

// The entries in order without a second one whose http(s) address, up to its
// query, was already seen; entries without such an address are all kept.
std::vector<JsonValue> dedupe_artifacts(std::vector<JsonValue> entries);

// The artifacts of a cloud response's output; empty when there are none.
std::vector<JsonValue> artifacts_of(const std::optional<JsonValue>& output);

// An artifact entry's member as a text; none when missing or of another kind.
const std::string* entry_text(const JsonValue& entry, std::string_view key);

bool has_http_prefix(std::string_view address);

}  // namespace vantro::core::cloud_artifacts
