// Paths made from outside text (catalog entries, cloud replies, archive
// entries, downloaded names): the text must be relative, hold no ".." and no
// root or drive, and the path it names must stay inside its base folder once
// symbolic links are resolved. Both "/" and "\" separate components, since
// such texts are often written on Windows.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/result.h"

namespace vantro::platform {

// The rule on the text alone, without looking at the disk.
Status check_relative_path_text(std::string_view text);

// `base` joined with the text's components, when the rule holds and the
// joined path, its links resolved as far as they exist, lies below `base`.
Result<std::filesystem::path> contained_path(const std::filesystem::path& base, std::string_view text);

// Absolute paths of files and folders the application deletes, judged on
// their canonical forms so that neither ".." nor a link makes a path lie
// elsewhere than it seems to.

// `path` with its parent resolved (realpath) and its last component kept as
// written, so a link there is judged by where it lies, not where it leads. A
// trailing "/", "." or ".." names no link and is resolved with the rest.
// Absent for a relative path or one whose parent cannot be resolved.
std::optional<std::filesystem::path> canonical_keeping_last_component(const std::filesystem::path& path);

enum class Placement { Outside, Same, Inside };

// Where `path` lies against `folder`: `folder` fully resolved, `path` as
// canonical_keeping_last_component gives it; Inside means strictly below.
// Anything that cannot be resolved (a missing folder, a relative path) is
// Outside.
Placement placement_in(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace vantro::platform
