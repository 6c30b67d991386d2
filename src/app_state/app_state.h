// The one application state of the process, handed to every command. Built
// once by AppState::create, step by step in a fixed order; each shared part is
// one member with its own lock, so a handle to the state is cheap to pass.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "infra/config/app_config.h"
#include "infra/db/database.h"
#include "infra/db/settings_repository.h"
#include "infra/ffmpeg_windows_bundle.h"
#include "infra/runtime/bundle_installer.h"
#include "infra/runtime/runtime_env_source.h"
#include "infra/runtime/runtime_manager.h"
#include "platform/result.h"

namespace vantro::app_state {

using RuntimeManagerHandle = std::shared_ptr<infra::runtime::RuntimeManager>;
using RuntimeEnvSourceHandle = std::shared_ptr<const infra::runtime::RuntimeEnvSource>;

class AppState {
public:
    // Opens and migrates the database, loads the configuration, prepares the
    // runtime manager and its threads and the workspace folder. The first
    // failing step's text is returned. `env_source` is the cloud's runtime
    // settings as the catalog holds them; none stands for a cloud that serves none.
    static Result<std::shared_ptr<AppState>> create(RuntimeEnvSourceHandle env_source = nullptr);

    const infra::config::AppConfig& config() const { return config_; }
    const infra::db::Database& database() const { return database_; }
    const infra::db::SettingsRepository& settings() const { return settings_; }
    const RuntimeManagerHandle& runtime() const { return runtime_; }
    const infra::runtime::RuntimeEnvSource& env_source() const { return *env_source_; }

    // Stores the normalised interface language and returns it.
    Result<std::string> set_app_locale(std::string_view locale) const;
    // Creates the folder, stores its canonical path as the workspace and returns it.
    Result<std::string> set_workspace_directory(std::string_view path) const;

    // ---- first-run setup of the local runtime ----
    Result<infra::runtime::bundle_installer::RuntimeSetupState> get_runtime_setup_state() const;
    Result<infra::runtime::bundle_installer::RuntimeSetupState> set_runtime_setup_skipped(bool skipped) const;
    Status start_runtime_bundle_download() const;
    infra::runtime::bundle_installer::RuntimeBundleProgress get_runtime_bundle_download_progress() const;
    infra::ffmpeg_windows_bundle::FfmpegSetupProgress get_ffmpeg_windows_setup_progress() const;
    Status start_ffmpeg_windows_bundle_install() const;
    Result<std::vector<infra::runtime::RuntimeEvent>> get_runtime_events() const;
    void spawn_runtime_env_refresh() const;

    // Stops the server, frees its port and waits 400 ms, once, at exit; a
    // failing step is logged and ends it.
    void shutdown_runtime() const;

    static void reconcile_runtime_autostart(const infra::db::SettingsRepository& settings,
                                            const infra::runtime::RuntimeEnvSource& env_source,
                                            infra::runtime::RuntimeManager& runtime);
    static Status sync_runtime_env(const infra::db::SettingsRepository& settings,
                                   const infra::runtime::RuntimeEnvSource& env_source,
                                   infra::runtime::RuntimeManager& runtime);
    static void spawn_runtime_bootstrap(RuntimeManagerHandle runtime);
    static void spawn_runtime_monitor(RuntimeManagerHandle runtime, std::uint64_t interval_ms);
    static void spawn_runtime_env_sync(infra::db::SettingsRepository settings, RuntimeEnvSourceHandle env_source,
                                       RuntimeManagerHandle runtime);

private:
    AppState(infra::db::Database database, infra::config::AppConfig config, RuntimeEnvSourceHandle env_source,
             RuntimeManagerHandle runtime);

    void shut_down_after_skip() const;

    infra::db::Database database_;
    infra::config::AppConfig config_;
    infra::db::SettingsRepository settings_;
    RuntimeEnvSourceHandle env_source_;
    RuntimeManagerHandle runtime_;
    std::shared_ptr<infra::runtime::bundle_installer::SharedBundleProgress> bundle_progress_;
    std::shared_ptr<infra::ffmpeg_windows_bundle::SharedFfmpegProgress> ffmpeg_progress_;
};

}  // namespace vantro::app_state
