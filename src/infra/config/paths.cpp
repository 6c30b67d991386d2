/*
 * Turns the executable's place, the working folder, the environment and the configuration into
 * paths and a server address. The root search has a fixed order: upwards from the executable, then
 * the working folder, then the per-user folder. A relative configured path is joined to that root,
 * so resolving one repeats the search on disk, and its answer can change with the marker files or
 * the working folder. Environment values that are unset or unusable give an absent result or a
 * fallback, not an error.
 */
#include "infra/config/paths.h"

#include <cstdlib>
#include <system_error>

#include "infra/config/app_config.h"
#include "platform/executable_path.h"
#include "platform/runtime_interpreter.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "platform/user_folders.h"

namespace vantro::infra::config {
namespace fs = std::filesystem;
namespace {

// The link itself is examined, so a dangling symbolic link counts as present. The call fills
// `error` before the right side of && reads it, and an entry that cannot be examined counts as
// missing.
bool entry_exists(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

bool holds_project_markers(const fs::path& folder) {
    return entry_exists(folder / "package.json") && entry_exists(folder / kNativeSourceFolderName);
}

}  // namespace

std::optional<fs::path> find_dev_project_root_from(const fs::path& executable) {
    // The first candidate is the executable itself, which as a plain file holds no markers. From
    // /work/app/build/tool the search goes on to /work/app/build and stops at /work/app if both
    // markers are there.
    for (fs::path candidate = executable;; candidate = candidate.parent_path()) {
        if (holds_project_markers(candidate)) return candidate;
        // The parent of a root folder is that root again, so the comparison ends the climb; a
        // relative path ends it once no parent is left.
        if (!candidate.has_parent_path() || candidate.parent_path() == candidate) break;
    }
    return std::nullopt;
}

std::optional<fs::path> find_dev_project_root() {
    auto executable = platform::executable_path();
    if (!executable) return std::nullopt;
    return find_dev_project_root_from(*executable);
}

fs::path app_root_from(const std::optional<fs::path>& executable, const fs::path& working_folder) {
    if (executable) {
        if (auto project = find_dev_project_root_from(*executable)) return *project;
    }
    // Started inside the source folder: /work/app/src gives /work/app. The working folder is then
    // itself one of the two markers, so only package.json is left to look for.
    if (working_folder.filename() == kNativeSourceFolderName && working_folder.has_parent_path() &&
        working_folder.parent_path() != working_folder && entry_exists(working_folder.parent_path() / "package.json"))
        return working_folder.parent_path();
    if (holds_project_markers(working_folder)) return working_folder;
    return user_config_dir();
}

fs::path app_root() {
    std::error_code error;
    fs::path working_folder = fs::current_path(error);
    if (error) working_folder = ".";
    return app_root_from(platform::executable_path(), working_folder);
}

fs::path local_folder(const fs::path& app_root) { return app_root / ".local"; }

fs::path app_logs_dir() { return app_root() / kAppLogsFolder; }

fs::path app_log_path() { return app_logs_dir() / kAppLogFileName; }

fs::path user_config_dir() { return platform::user_folder(); }

fs::path resolve_configured_path(std::string_view value) {
    fs::path path{std::string(value)};
    // An empty value counts as relative and resolves to the application root.
    if (path.is_absolute()) return path;
    return app_root() / path;
}

fs::path resolve_data_root(const RuntimeConfig& runtime) { return resolve_configured_path(runtime.data_root); }
fs::path resolve_runtime_root(const RuntimeConfig& runtime) { return resolve_configured_path(runtime.runtime_root); }

fs::path python_executable(const RuntimeConfig& runtime) {
    return platform::runtime_interpreter_path(resolve_runtime_root(runtime), runtime.env_name);
}

fs::path comfyui_main_path(const RuntimeConfig& runtime) {
    return resolve_runtime_root(runtime) / "comfyui" / "main.py";
}

namespace {
std::optional<fs::path> resolve_optional(const std::optional<std::string>& value) {
    // An absent value stays absent without any search for the root.
    if (!value) return std::nullopt;
    return resolve_configured_path(*value);
}
}  // namespace

std::optional<fs::path> resolve_python_path(const RuntimeConfig& runtime) { return resolve_optional(runtime.python_path); }
std::optional<fs::path> resolve_comfyui_main_path(const RuntimeConfig& runtime) {
    return resolve_optional(runtime.comfyui_main_path);
}
std::optional<fs::path> resolve_comfyui_working_dir(const RuntimeConfig& runtime) {
    return resolve_optional(runtime.comfyui_working_dir);
}
std::optional<fs::path> resolve_bundle_source(const RuntimeConfig& runtime) {
    return resolve_optional(runtime.bundle_source);
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !platform::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string comfyui_base_url(std::string_view host, std::uint16_t port) {
    if (auto configured = env_text("COMFYUI_BASE_URL")) {
        auto trimmed = platform::trim_white_space(*configured);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return "http://" + std::string(platform::trim_white_space(host)) + ":" + std::to_string(port);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    text = platform::trim_white_space(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so `value` stays below 655360 and cannot overflow however long
        // the text is: "65536" passes 6553 and is refused at the last digit. Zero and leading
        // zeros are accepted.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> comfyui_port_from_env() {
    auto value = env_text("COMFYUI_PORT");
    if (!value) return std::nullopt;
    return parse_port(*value);
}

}  // namespace vantro::infra::config
