// The launch of the managed ComfyUI server: where its interpreter, script and
// folder are, the options its `--help` offers, its argument vector and
// environment. The process itself is a platform child that is left running
// when its handle is dropped.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/result.h"

namespace vantro::infra::config {
struct AppConfig;
}

namespace vantro::infra::runtime::comfyui_launch {

struct RuntimePaths {
    std::filesystem::path python;
    std::filesystem::path main_script;
    std::filesystem::path working_dir;
    platform::Environment env_overrides;
};

Result<RuntimePaths> resolve_runtime_paths(const config::AppConfig& config, platform::Environment env_overrides);

// True when a line of the help text, trimmed, is the option itself, or begins
// with it followed by "," or a blank.
bool help_mentions(std::string_view help_text, std::string_view option);

// Whether the server is asked for its manager, and for the manager's older
// interface; a server that does not know the options is asked for neither.
enum class Manager { Omitted, Enabled };
enum class ManagerLegacyUi { Omitted, Enabled };

// The server's argument vector after the interpreter.
std::vector<std::string> comfyui_arguments(const config::AppConfig& config, const RuntimePaths& paths,
                                           Manager manager, ManagerLegacyUi legacy_ui);

// The server's environment: ours, then PYTHONNOUSERSITE=1, the package-index
// variables, then the overrides; a later entry of the same name wins.
platform::Environment comfyui_environment(const config::AppConfig& config, const RuntimePaths& paths);

// Empties the two log files, probes `--help` for the manager options and
// starts the server with its output in the log files.
Result<platform::Child> spawn_comfyui(const config::AppConfig& config, const RuntimePaths& paths);

std::filesystem::path logs_dir(const config::AppConfig& config);

}  // namespace vantro::infra::runtime::comfyui_launch
