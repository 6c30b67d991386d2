/*
 * Reads the symbolic link procfs keeps for the running process, and turns a failure or an empty
 * target into an absent result.
 */
#include "platform/executable_path.h"

#include <system_error>

namespace vantro::platform {

std::optional<std::filesystem::path> executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path;
}

}  // namespace vantro::platform
