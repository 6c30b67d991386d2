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

}  // namespace vantro::platform
