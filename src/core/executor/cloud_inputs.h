// The files and addresses a cloud task sends. A task names its pictures and
// videos in its input as local paths or web addresses, under keys that differ
// by product: these operations choose the local files that travel as parts of
// a multipart upload, move the web addresses into the keys the cloud reads,
// drop the keys whose files travel as parts, provide the built-in reference
// picture of the generate products and compose the replacement picture.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/task/task_model.h"
#include "infra/cloud_api/cloud_tasks.h"
#include "platform/result.h"

namespace vantro::core::executor {

using task::JsonValue;
using task::Task;

// The upload files of one multipart cloud task.
using CloudUploadFiles = infra::cloud_api::MultipartFiles;

// The member `key` of an object, or nullptr.
const JsonValue* input_member(const JsonValue& input, std::string_view key);

// The texts of a JSON string or of an array's string elements, each trimmed
// of white space, blanks dropped, in order; nothing for other kinds or none.
std::vector<std::string> text_list(const JsonValue* value);
// The texts of `text_list` that name existing regular files (links followed).
std::vector<std::string> existing_files(const JsonValue* value);
std::optional<std::string> first_existing_file(const JsonValue* value);

// The built-in reference picture of the generate products in the private
// temporary folder under `local_folder`, written (again) whenever it is not
// there. "failed to write default reference image to temp: {}".
Result<std::filesystem::path> default_reference_image(const std::filesystem::path& local_folder);
// The PNG bytes of that picture: 240 × 240, every pixel white.
std::string_view default_reference_png();

// The trimmed "video_url" when it is a web address, else the trimmed "image"
// when it is one, else none.
std::optional<std::string> remote_video_url(const JsonValue& input);

// The parts of a multipart upload, by the task's product type. `primary` is
// the primary file the route settled, `reference` the first existing
// reference picture (or the built-in one). Fails only when the replacement
// picture cannot be composed; composites go to the private temporary folder
// under `local_folder`.
Result<CloudUploadFiles> select_upload_files(const Task& task, const std::filesystem::path& primary,
                                             const std::optional<std::filesystem::path>& reference,
                                             const std::filesystem::path& local_folder);

// The replacement picture scaled (Lanczos 3) to fit the base picture and
// centred on a transparent canvas of the base's size, saved as PNG; the
// replacement itself when it already has the base's size, and always for
// "cloud.video_product_replace".
Result<std::filesystem::path> compose_replacement_image(const Task& task, const std::filesystem::path& base,
                                                        const std::filesystem::path& replacement,
                                                        const std::filesystem::path& local_folder);

// Web addresses into "reference_image_url", "first_frame_image_url",
// "video_url", "reference_image_urls" and "extra_product_image_urls" (the
// lists sorted, without repeats, at most `cap` each).
void resolve_reference_images(JsonValue& input, std::size_t cap);
// The multipart input part: addresses resolved, and the keys whose files
// travel as parts removed. Does nothing to a value that is not an object.
void prepare_multipart_input(std::string_view product_type, JsonValue& input);

// A copy without the keys that begin with "__", which are the native side's
// and the page's own and never reach the cloud.
JsonValue strip_reserved_input_keys(const JsonValue& input);

// The pre-analysis step keeps its composite for the next step only when its
// input says so with the JSON value true.
bool keep_composite_staging(const Task& task);
// Deletes the composite staging file of the two video replacement analysis
// steps, when it is a regular file; never fails.
void remove_composite_staging(const Task& task);

}  // namespace vantro::core::executor
