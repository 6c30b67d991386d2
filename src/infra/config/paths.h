// Where the application's files live: the application root (a development
// project folder, else the per-user folder), and the runtime paths derived
// from the configuration. Nothing here is cached: every call looks again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::infra::config {

struct RuntimeConfig;

// The name of the native project's source folder, which beside `package.json`
// marks a development project folder.
inline constexpr std::string_view kNativeSourceFolderName = "src";

// The nearest folder at or above `executable` that holds both `package.json`
// and the native source folder.
std::optional<std::filesystem::path> find_dev_project_root_from(const std::filesystem::path& executable);
std::optional<std::filesystem::path> find_dev_project_root();

// The application root, decided from the executable's place and `working_folder`.
std::filesystem::path app_root_from(const std::optional<std::filesystem::path>& executable,
                                    const std::filesystem::path& working_folder);
std::filesystem::path app_root();

// `<app_root>/.local`: the application's own files (the database, the
// configuration file, installed tools and downloads).
std::filesystem::path local_folder(const std::filesystem::path& app_root);

// The application log: this file in this folder below the application root,
// whatever the configured data root. The runtime's own logs lie elsewhere,
// in the data root.
inline constexpr std::string_view kAppLogsFolder = ".local/data/logs";
inline constexpr std::string_view kAppLogFileName = "app.log";
std::filesystem::path app_logs_dir();
std::filesystem::path app_log_path();

// The per-user folder; not created here.
std::filesystem::path user_config_dir();

// A configured path: absolute values as they are, others below the application root.
std::filesystem::path resolve_configured_path(std::string_view value);
std::filesystem::path resolve_data_root(const RuntimeConfig& runtime);
std::filesystem::path resolve_runtime_root(const RuntimeConfig& runtime);
std::filesystem::path python_executable(const RuntimeConfig& runtime);
std::filesystem::path comfyui_main_path(const RuntimeConfig& runtime);
std::optional<std::filesystem::path> resolve_python_path(const RuntimeConfig& runtime);
std::optional<std::filesystem::path> resolve_comfyui_main_path(const RuntimeConfig& runtime);
std::optional<std::filesystem::path> resolve_comfyui_working_dir(const RuntimeConfig& runtime);
std::optional<std::filesystem::path> resolve_bundle_source(const RuntimeConfig& runtime);

// The trimmed `COMFYUI_BASE_URL` when it is set and not blank, else "http://{host}:{port}".
std::string comfyui_base_url(std::string_view host, std::uint16_t port);
// `COMFYUI_PORT` as a port (blanks around it and a leading "+" allowed), or absent.
std::optional<std::uint16_t> comfyui_port_from_env();
std::optional<std::uint16_t> parse_port(std::string_view text);

// A variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace vantro::infra::config
