// The file services the page cannot perform itself: writing and deleting a
// file, the next free name for a file, and the folder of a new product in the
// library. Every text argument is stripped of surrounding white space first;
// failures are the texts the page shows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "infra/db/settings_repository.h"
#include "platform/result.h"

namespace vantro::app_state {
class AppState;
}

namespace vantro::api::file_operations {

// Writes the bytes whole or not at all: a folder or a symbolic link at the
// path is refused, and the old content stays until the new is complete.
Status save_binary_file(std::string_view file_path, std::span<const std::uint8_t> bytes);
// Deletes a regular file; never a folder, never through a link; fails only
// for a path that holds a NUL, which names no file.
Status remove_file_if_exists(std::string_view file_path);
Result<std::string> resolve_incremental_file_path(std::string_view desired_path);
Result<std::string> allocate_product_library_directory(const infra::db::SettingsRepository& settings,
                                                       std::string_view product_title);
Result<std::string> allocate_product_library_directory(const app_state::AppState& state,
                                                       std::string_view product_title);

// The stripped workspace folder, which must exist; the page's texts when it
// is not configured or not a folder.
Result<std::string> workspace_root(const infra::db::SettingsRepository& settings);

}  // namespace vantro::api::file_operations
