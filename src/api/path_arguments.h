// Path arguments from the page. A text holding a NUL would reach the system
// calls cut at the NUL and name another file, so such a text is refused
// before anything touches the disk, with the text the command answers for a
// path it cannot use.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vantro::api {

// What the file, media and text-recognition commands answer for a path they
// cannot use at all and that none of their other texts describes.
inline constexpr std::string_view kPathInvalidCharacters = "路径包含无效字符。";

Status refuse_nul_path(std::string_view text, std::string_view failure_text);
Status refuse_nul_paths(std::span<const std::string> texts, std::string_view failure_text);

}  // namespace vantro::api
