// Typed access to the key-value table system_settings. Values are stored as
// text exactly as written; all interpretation happens on reading, and a value
// of the wrong form reads as the setting's fallback, never as an error.
// Nothing is cached, so every read sees the latest write from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "infra/db/database.h"
#include "platform/result.h"

namespace vantro::infra::db {

namespace settings_key {
inline constexpr std::string_view kAppLocale = "app.locale";
inline constexpr std::string_view kWorkspaceRoot = "workspace.root";
inline constexpr std::string_view kRuntimeSetupSkipped = "runtime.setup_skipped";
inline constexpr std::string_view kFfmpegWindowsBundleReady = "ffmpeg.windows_bundle_ready";
inline constexpr std::string_view kSchedulerMaxConcurrency = "scheduler.max_concurrency";
inline constexpr std::string_view kCloudMaterializeMaxParallel = "cloud.materialize_max_parallel";
}  // namespace settings_key

class SettingsRepository {
public:
    explicit SettingsRepository(Database database) : database_(std::move(database)) {}

    // One of "zh-CN", "zh-TW", "en", "es", "pt", "ja-JP", "fr"; "zh-CN" when unset or unknown.
    Result<std::string> get_app_locale() const;

    // True only for "1", "yes" or "true" after trimming (case-sensitive); false when unset.
    Result<bool> get_bool(std::string_view key) const;
    Result<bool> get_runtime_setup_skipped() const;

    // A trimmed decimal number with an optional '+', 1 to 2^64-1; anything else,
    // 0 and an unset key give `default_value`.
    Result<std::uint64_t> get_positive_usize(std::string_view key, std::uint64_t default_value) const;

    // The trimmed folder path; absent when unset or blank.
    Result<std::optional<std::string>> get_workspace_root() const;

    // Stores the value unchanged, replacing an earlier value of the key.
    Status set(std::string_view key, std::string_view value) const;

    // Stores the trimmed path; a blank path is refused and nothing is stored.
    Status set_workspace_root(std::string_view path) const;

private:
    Result<std::optional<std::string>> read_value(std::string_view key) const;

    Database database_;
};

}  // namespace vantro::infra::db
