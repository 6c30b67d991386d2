// The configuration of the native side: built-in defaults, then the optional
// `.local/app_config.json`, then the environment overrides of the local
// ComfyUI address. Loaded once at start-up; a plain value afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/json/record.h"
#include "platform/result.h"

namespace vantro::infra::config {

struct SchedulerConfig {
    std::uint64_t max_concurrency = 5;

    static const json::RecordDescriptor<SchedulerConfig>& descriptor();
    bool operator==(const SchedulerConfig&) const = default;
};

struct RuntimeConfig {
    bool autostart_comfyui = true;
    bool auto_restart_on_unhealthy = true;
    std::string runtime_root = ".local/runtime";
    std::string data_root = ".local/data";
    std::string required_runtime_version = "0.1.0";
    std::string env_name = "comfyui-default";
    std::optional<std::string> comfyui_version = "0.17.0";
    std::optional<std::string> bundle_source;
    std::string comfyui_host = "127.0.0.1";
    std::uint16_t comfyui_port = 18188;
    std::uint64_t healthcheck_interval_ms = 1000;
    std::uint64_t monitor_interval_ms = 5000;
    std::uint64_t startup_timeout_ms = 30000;
    std::uint32_t startup_retry_attempts = 3;
    std::uint64_t startup_retry_backoff_ms = 1500;
    std::uint64_t restart_cooldown_ms = 8000;
    std::optional<std::string> python_path;
    std::optional<std::string> comfyui_main_path;
    std::optional<std::string> comfyui_working_dir;

    // The built-in section; the port follows `COMFYUI_PORT` when that holds one.
    static RuntimeConfig defaults();
    static const json::RecordDescriptor<RuntimeConfig>& descriptor();
    bool operator==(const RuntimeConfig&) const = default;
};

// The built-in package index (simple repository layout) and its host. Stored
// copies of them are dropped on load: whether the built-in index applies is
// for the pip mirror rules alone to decide.
inline constexpr std::string_view kBuiltinPipIndexUrl = "https://pypi.tuna.tsinghua.edu.cn/simple";
inline constexpr std::string_view kBuiltinPipTrustedHost = "pypi.tuna.tsinghua.edu.cn";

struct InstallerConfig {
    std::optional<std::string> pip_index_url;
    std::vector<std::string> pip_extra_index_urls;
    std::vector<std::string> pip_trusted_hosts;
    std::uint32_t download_retry_attempts = 2;
    std::uint64_t download_retry_backoff_ms = 800;
    std::string download_temp_extension = "part";

    static const json::RecordDescriptor<InstallerConfig>& descriptor();
    bool operator==(const InstallerConfig&) const = default;
};

struct AppConfig {
    SchedulerConfig scheduler;
    RuntimeConfig runtime;
    InstallerConfig installer;
    std::string comfyui_base_url;
    std::uint64_t comfyui_poll_interval_ms = 1500;
    std::uint64_t comfyui_timeout_ms = 600000;
    std::string cloud_api_base_url;
    std::uint64_t cloud_task_poll_interval_ms = 1000;
    std::uint64_t cloud_task_timeout_ms = 20000;

    // The built-in configuration; reads `COMFYUI_PORT`, `COMFYUI_BASE_URL` and `CLOUD_API_BASE_URL`.
    static AppConfig defaults();
    // `app_config.json` in the application root's local folder.
    static Result<AppConfig> load();
    // The same from a given file (which need not exist).
    static Result<AppConfig> load_from(const std::filesystem::path& file);
    static const json::RecordDescriptor<AppConfig>& descriptor();
    bool operator==(const AppConfig&) const = default;
};

// `app_config.json` in the local folder, beside the database file.
Result<std::filesystem::path> app_config_path();

}  // namespace vantro::infra::config
