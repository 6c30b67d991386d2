// Base64 in the standard alphabet with padding, the form that protected
// tokens and the bodies of binary test answers are written in.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::platform {

std::string encode_base64(std::span<const unsigned char> bytes);

// The bytes of one whole, correctly padded text; none for anything else
// (a stray character, missing padding, white space).
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text);

}  // namespace vantro::platform
