// Files that other runs read at any time (caches, manifests, snapshots) are
// replaced whole: the new content goes to a fresh temporary file in the same
// folder, reaches the disk, and is renamed over the old file, so a reader sees
// the old content or the new one, never a part.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vantro::platform {

// Replaces (or creates) `target` with `bytes`. A replaced file keeps its
// permission bits; a new one gets 0644. On failure the target is untouched
// and no temporary file is left; the error is the system's text.
Status replace_file_contents(const std::filesystem::path& target, std::string_view bytes);

// The whole file as bytes; the error is the system's text.
Result<std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace vantro::platform
