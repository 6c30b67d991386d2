// The parts of a path as the page's texts name them: the path is text, and
// these rules, not the file system's, say which entry it names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantro::platform {

// The last component of a path (trailing slashes and "." parts ignored);
// none for "..", a root or an empty path.
std::optional<std::string> file_name_of(std::string_view path);
// The folder part; "" for a bare name; none for a root or an empty path.
std::optional<std::string> parent_of(std::string_view path);

}  // namespace vantro::platform
