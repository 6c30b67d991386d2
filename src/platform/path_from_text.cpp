/*
 * Builds a path only from text without a NUL. The one-argument overload supplies the default
 * refusal text, and holds_nul makes the same search on a finished path.
 */
#include "platform/path_from_text.h"

#include <string>

namespace vantro::platform {

Result<std::filesystem::path> path_from_text(std::string_view text) { return path_from_text(text, kPathHoldsNul); }

Result<std::filesystem::path> path_from_text(std::string_view text, std::string_view failure_text) {
    if (text.find('\0') != std::string_view::npos) return Error{std::string(failure_text)};
    return std::filesystem::path(std::string(text));
}

bool holds_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

}  // namespace vantro::platform
