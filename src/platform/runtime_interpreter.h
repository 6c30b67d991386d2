// The layout of one Python environment of the runtime. Every caller (the
// launcher, the bundle check, pip, the text-recognition script) asks here, so
// the interpreter's place is decided once.
#pragma once

#include <filesystem>
#include <string_view>

namespace vantro::platform {

// `<runtime_root>/envs/<env_name>`.
std::filesystem::path runtime_environment_folder(const std::filesystem::path& runtime_root,
                                                 std::string_view env_name);

// `<runtime_root>/envs/<env_name>/bin/python3`.
std::filesystem::path runtime_interpreter_path(const std::filesystem::path& runtime_root,
                                               std::string_view env_name);

// `<runtime_root>/envs/<env_name>/pip.conf`: the file pip reads as the
// environment's own configuration.
std::filesystem::path runtime_pip_config_path(const std::filesystem::path& runtime_root,
                                              std::string_view env_name);

}  // namespace vantro::platform
