// Paths made from outside text (catalog entries, cloud replies, archive
// entries, downloaded names): the text must be relative, hold no ".." and no
// root or drive, and the path it names must stay inside its base folder once
// symbolic links are resolved. Both "/" and "\" separate components, since
// such texts are often written on Windows.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace vantro::platform {

// The rule on the text alone, without looking at the disk.
Status check_relative_path_text(std::string_view text);

// `base` joined with the text's components, when the rule holds and the
// joined path, its links resolved as far as they exist, lies below `base`.
Result<std::filesystem::path> contained_path(const std::filesystem::path& base, std::string_view text);

// The entry a stored path names, as removing it would find it: every folder
// above it resolved (links followed, "." and ".." applied), the last
// component kept as it is, so a link there is the link itself. A path that
// ends in "." or ".." names the folder those resolve to. The system's text
// when a folder above it cannot be resolved.
Result<std::filesystem::path> resolved_entry(const std::filesystem::path& path);

// True when the entry `path` names (resolved_entry) lies strictly below the
// folder `folder` resolves to; false when either cannot be resolved. The
// folder itself is not below itself.
bool entry_lies_below(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace vantro::platform
