// The one wording of an operating system failure that callers pass on: the
// system's own message followed by its numeric code, "{} (os error {})".
#pragma once

#include <string>
#include <system_error>

namespace vantro::platform {

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace vantro::platform
