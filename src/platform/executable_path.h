// Where the running executable lies, for finding files shipped beside it.
#pragma once

#include <filesystem>
#include <optional>

namespace vantro::platform {

// The absolute path of the running executable; absent when the system does
// not tell it.
std::optional<std::filesystem::path> executable_path();

}  // namespace vantro::platform
