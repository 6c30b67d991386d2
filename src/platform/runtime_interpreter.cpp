/*
 * Builds paths by joining names only: nothing here touches the disk, so a returned path need not
 * exist. The interpreter and pip paths both start from the environment folder, so a change of
 * layout there moves both.
 */
#include "platform/runtime_interpreter.h"

namespace vantro::platform {

std::filesystem::path runtime_environment_folder(const std::filesystem::path& runtime_root,
                                                 std::string_view env_name) {
    // `env_name` has to be relative: joining an absolute path would discard `runtime_root`.
    return runtime_root / "envs" / env_name;
}

std::filesystem::path runtime_interpreter_path(const std::filesystem::path& runtime_root,
                                               std::string_view env_name) {
    return runtime_environment_folder(runtime_root, env_name) / "bin" / "python3";
}

std::filesystem::path runtime_pip_config_path(const std::filesystem::path& runtime_root,
                                              std::string_view env_name) {
    return runtime_environment_folder(runtime_root, env_name) / "pip.conf";
}

}  // namespace vantro::platform
