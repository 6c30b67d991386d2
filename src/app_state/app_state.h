// The one application state of the process, handed to every command. Built
// once by AppState::create, step by step in a fixed order; each shared part is
// one member with its own lock, so a handle to the state is cheap to pass.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_state/task_creation.h"
#include "core/scheduler/scheduler.h"
#include "core/task/product_lookup.h"
#include "infra/config/app_config.h"
#include "infra/db/database.h"
#include "infra/db/settings_repository.h"
#include "infra/db/task_repository.h"
#include "infra/ffmpeg/ffmpeg_bundle.h"
#include "infra/http/http_client.h"
#include "infra/runtime/bundle_installer.h"
#include "infra/runtime/runtime_env_source.h"
#include "infra/runtime/runtime_manager.h"
#include "platform/result.h"
#include "products/catalog_service.h"

namespace vantro::app_state {

// Builds the product view that task creation reads; without one, the state
// reads its own catalog service (tests give their own).
using ProductLookupBuilder =
    std::function<Result<std::shared_ptr<const core::task::ProductLookup>>(const infra::config::AppConfig&)>;
using RuntimeManagerHandle = std::shared_ptr<infra::runtime::RuntimeManager>;
using RuntimeEnvSourceHandle = std::shared_ptr<const infra::runtime::RuntimeEnvSource>;

class AppState {
public:
    // Opens and migrates the database, loads the configuration, loads the
    // product catalog and starts its synchronisation, reads the runtime
    // environment settings from the cloud, prepares the runtime manager and
    // its threads and the workspace folder, starts the scheduler's workers (as
    // many as `scheduler.max_concurrency` says) and the thread that queues the
    // tasks left unfinished by the last run. The first failing step's text is
    // returned. Tests may put their own product view or runtime settings in
    // place of the catalog's.
    static Result<std::shared_ptr<AppState>> create();
    static Result<std::shared_ptr<AppState>> create(const ProductLookupBuilder& products);
    static Result<std::shared_ptr<AppState>> create(RuntimeEnvSourceHandle env_source);

    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const infra::config::AppConfig& config() const { return config_; }
    const infra::db::Database& database() const { return database_; }
    const infra::db::SettingsRepository& settings() const { return settings_; }
    const products::ProductCatalogService& catalog() const { return catalog_; }
    const infra::db::TaskRepository& tasks() const { return tasks_; }
    const core::scheduler::Scheduler& scheduler() const { return *scheduler_; }
    const core::task::ProductLookup& products() const { return *products_; }
    const RuntimeManagerHandle& runtime() const { return runtime_; }
    const infra::runtime::RuntimeEnvSource& env_source() const { return *env_source_; }
    // The client that commands answered when their transfer ends share; stopped by `shutdown`.
    const infra::http::Client& http() const { return *http_; }

    // Stores the normalised interface language and returns it.
    Result<std::string> set_app_locale(std::string_view locale) const;
    // Creates the folder, stores its canonical path as the workspace and returns it.
    Result<std::string> set_workspace_directory(std::string_view path) const;

    // ---- first-run setup of the local runtime ----
    Result<infra::runtime::bundle_installer::RuntimeSetupState> get_runtime_setup_state() const;
    Result<infra::runtime::bundle_installer::RuntimeSetupState> set_runtime_setup_skipped(bool skipped) const;
    Status start_runtime_bundle_download() const;
    infra::runtime::bundle_installer::RuntimeBundleProgress get_runtime_bundle_download_progress() const;
    infra::ffmpeg::FfmpegSetupProgress get_ffmpeg_windows_setup_progress() const;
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

    // See task_creation.h.
    Result<Task> create_task(std::string_view product_type, JsonValue input, std::optional<std::string> parent_id,
                             TaskRole role) const;
    Result<TaskGroupResult> create_task_group(std::string_view product_type, std::vector<JsonValue> inputs,
                                              const std::optional<std::string>& access_token) const;
    Result<Task> retry_task(std::string_view task_id) const;

    // The orderly stop at exit: no new task is queued, the running executors
    // are asked to stop, the runtime begins its shutdown (nothing is started
    // any more), and every worker, the runtime's threads and the resumption
    // thread are waited for. Tasks still queued or running stay so in the
    // database and are resumed at the next start. Runs once; later calls do
    // nothing. Releasing the state runs it too.
    void shutdown();

private:
    AppState(infra::db::Database database, infra::config::AppConfig config, products::ProductCatalogService catalog,
             std::shared_ptr<const core::task::ProductLookup> products, RuntimeEnvSourceHandle env_source,
             RuntimeManagerHandle runtime);
    static Result<std::shared_ptr<AppState>> create_with(const ProductLookupBuilder& products,
                                                         RuntimeEnvSourceHandle env_source);

    Status start_scheduler();
    TaskServices task_services() const;
    void shut_down_after_skip() const;

    infra::db::Database database_;
    products::ProductCatalogService catalog_;
    infra::config::AppConfig config_;
    infra::db::SettingsRepository settings_;
    infra::db::TaskRepository tasks_;
    std::shared_ptr<const core::task::ProductLookup> products_;
    std::filesystem::path token_key_folder_;
    std::optional<core::scheduler::Scheduler> scheduler_;
    std::thread resume_thread_;
    std::once_flag shutdown_once_;
    RuntimeEnvSourceHandle env_source_;
    RuntimeManagerHandle runtime_;
    std::shared_ptr<infra::runtime::bundle_installer::SharedBundleProgress> bundle_progress_;
    std::shared_ptr<infra::ffmpeg::SharedFfmpegProgress> ffmpeg_progress_;
    std::unique_ptr<infra::http::Client> http_ = std::make_unique<infra::http::Client>();
};

}  // namespace vantro::app_state
