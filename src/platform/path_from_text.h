// The one way a text from outside (the page, a configuration file, a stored
// setting) becomes a file-system path. The system calls take a path up to its
// first NUL, so a text holding one would name another file than the one it
// reads as: such a text is refused before anything touches the disk.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace vantro::platform {

// The refusal's text; commands whose own texts are different answer with
// theirs instead.
inline constexpr std::string_view kPathHoldsNul = "path contains a NUL character";

// The path the text names, byte for byte; refused when it holds a NUL.
Result<std::filesystem::path> path_from_text(std::string_view text);

// The same refusal, answered with the caller's own text.
Result<std::filesystem::path> path_from_text(std::string_view text, std::string_view failure_text);

// True when a path, already made, still holds a NUL: the file functions of
// this layer refuse such a path whatever their caller checked.
bool holds_nul(const std::filesystem::path& path);

}  // namespace vantro::platform
