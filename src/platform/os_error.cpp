/*
 * Both overloads build the same wording; the numeric one looks its message up in the system
 * category first.
 */
#include "platform/os_error.h"

#include <fmt/format.h>

namespace vantro::platform {

std::string os_error_text(int error_number) {
    return fmt::format("{} (os error {})", std::system_category().message(error_number), error_number);
}

std::string os_error_text(const std::error_code& error) {
    return fmt::format("{} (os error {})", error.message(), error.value());
}

}  // namespace vantro::platform
