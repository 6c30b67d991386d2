// ASCII letter-case rules shared by every layer (UTF-8 checks and trimming
// live in utf8.h).
#pragma once

#include <string>
#include <string_view>

namespace vantro::platform {

std::string to_lower_ascii(std::string_view text);
bool equals_ignore_ascii_case(std::string_view left, std::string_view right);

}  // namespace vantro::platform
