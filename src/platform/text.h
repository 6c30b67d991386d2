// Small text rules shared by every layer.
#pragma once

#include <string>
#include <string_view>

namespace vantro::platform {

// Removes white space (ASCII and the common Unicode spaces) at both ends.
std::string_view trim_white(std::string_view text);
std::string to_lower_ascii(std::string_view text);
bool equals_ignore_ascii_case(std::string_view left, std::string_view right);
bool is_valid_utf8(std::string_view text);

}  // namespace vantro::platform
