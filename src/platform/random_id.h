// Random names: UUIDs of version 4 and short hexadecimal parts, drawn from
// the system's random generator.
#pragma once

#include <cstddef>
#include <string>

#include "platform/result.h"

namespace vantro::platform {

// 36 characters, lower case, hyphenated: "0f8fad5b-d9cb-469f-a165-70867728950e".
Result<std::string> random_uuid_v4();

// `byte_count` random bytes as lower-case hexadecimal digits.
Result<std::string> random_hex(std::size_t byte_count);

}  // namespace vantro::platform
