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
#include <vector>

#include "core/cloud_sync/sync_context.h"
#include "core/preparation/manager.h"
#include "core/preparation/readiness.h"
#include "core/runtime/runtime_setup.h"
#include "core/scheduler/scheduler.h"
#include "core/task/product_lookup.h"
#include "core/task/task_creation.h"
#include "infra/config/app_config.h"
#include "infra/db/asset_library_repository.h"
#include "infra/db/asset_library_tag_repository.h"
#include "infra/db/database.h"
#include "infra/db/product_library_repository.h"
#include "infra/db/product_tag_repository.h"
#include "infra/db/model_library_repository.h"
#include "infra/db/scene_library_repository.h"
#include "infra/db/product_workspace_snapshot_repository.h"
#include "infra/db/settings_repository.h"
#include "infra/db/task_repository.h"
#include "infra/db/workflow_automation_repository.h"
#include "infra/http/http_client.h"
#include "infra/runtime/runtime_env_source.h"
#include "infra/runtime/runtime_manager.h"
#include "platform/owned_threads.h"
#include "platform/result.h"
#include "products/catalog_service.h"

namespace vantro::app_state {

// Builds the product view that task creation reads; without one, the state
// reads its own catalog service (tests give their own).
using ProductLookupBuilder =
    std::function<Result<std::shared_ptr<const core::task::ProductLookup>>(const infra::config::AppConfig&)>;
using RuntimeManagerHandle = std::shared_ptr<infra::runtime::RuntimeManager>;
using RuntimeEnvSourceHandle = std::shared_ptr<const infra::runtime::RuntimeEnvSource>;
using core::task::JsonValue;
using core::task::Task;
using core::task::TaskGroupResult;
using core::task::TaskRole;

// What a test puts in place of a part the state would build itself; an
// empty member leaves that part to the state.
struct AppStateOverrides {
    // The product view that task creation reads, in place of the catalog's.
    ProductLookupBuilder products;
    // The cloud's runtime settings, in place of those read through the catalog.
    RuntimeEnvSourceHandle env_source;
};

class AppState {
public:
    // Opens and migrates the database, loads the configuration, loads the
    // product catalog and starts its synchronisation, reads the runtime
    // environment settings from the cloud, prepares the runtime manager and
    // its threads and the workspace folder, starts the scheduler's workers (as
    // many as `scheduler.max_concurrency` says) and the thread that queues the
    // tasks left unfinished by the last run. The first failing step's text is
    // returned. Every background job runs on the state's one thread set.
    static Result<std::shared_ptr<AppState>> create(const AppStateOverrides& overrides = {});

    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const infra::config::AppConfig& config() const { return config_; }
    // Where the key that seals access tokens at rest lives.
    const std::filesystem::path& token_key_folder() const { return token_key_folder_; }
    const infra::db::Database& database() const { return database_; }
    const infra::db::SettingsRepository& settings() const { return settings_; }
    const products::ProductCatalogService& catalog() const { return catalog_; }
    const infra::db::TaskRepository& tasks() const { return tasks_; }
    const infra::db::WorkflowAutomationRepository& workflow_automation() const { return workflow_automation_; }
    const infra::db::ProductLibraryRepository& product_library() const { return product_library_; }
    const infra::db::ProductTagRepository& product_tags() const { return product_tags_; }
    const infra::db::AssetLibraryRepository& asset_library() const { return asset_library_; }
    const infra::db::AssetLibraryTagRepository& asset_library_tags() const { return asset_library_tags_; }
    const infra::db::ModelLibraryRepository& model_library() const { return model_library_; }
    const infra::db::SceneLibraryRepository& scene_library() const { return scene_library_; }
    const infra::db::ProductWorkspaceSnapshotRepository& product_workspace_snapshots() const {
        return product_workspace_snapshots_;
    }
    const core::scheduler::Scheduler& scheduler() const { return *scheduler_; }
    const core::task::ProductLookup& products() const { return *products_; }
    const RuntimeManagerHandle& runtime() const { return runtime_; }
    const infra::runtime::RuntimeEnvSource& env_source() const { return *env_source_; }
    // The client that commands answered when their transfer ends share; stopped by `shutdown`.
    const infra::http::Client& http() const { return *http_; }
    // Runs `body` on the state's own thread set: the shutdown asks it to stop
    // and waits for it. False once the state is shutting down. The body
    // holds no handle of the state itself.
    bool start_background_job(std::string_view name, platform::OwnedThreads::Body body) const {
        return threads_->start(name, std::move(body));
    }

    // What a synchronisation pass of cloud tasks works with.
    core::cloud_sync::SyncContext cloud_sync_context() const;

    // The preparation runs of local products: their records, cancel requests and history.
    const core::preparation::PreparationManager& preparation() const { return *preparation_; }
    // Opens a run of the product type and starts its thread, unless one is
    // running (the call then joins it). A cloud product's run closes
    // completed at once.
    Status prepare_product(std::string_view product_type) const;
    // The product's readiness, with the runtime's status freshly read when it can be.
    Result<core::preparation::ProductPreparationStatus> get_product_preparation_status(std::string_view product_type,
                                                                                      bool lightweight) const;

    // Stores the normalised interface language and returns it.
    Result<std::string> set_app_locale(std::string_view locale) const;
    // Creates the folder, stores its canonical path as the workspace and returns it.
    Result<std::string> set_workspace_directory(std::string_view path) const;
    // Stores the product's snapshot text as it is, stamped now.
    Status save_workspace_snapshot(std::string_view product_id, std::string_view snapshot_json) const;

    // Autostart, the cloud's runtime settings and the first-run setup.
    const core::runtime::RuntimeSetup& runtime_setup() const { return runtime_setup_; }
    Result<std::vector<infra::runtime::RuntimeEvent>> get_runtime_events() const;

    // Asks the background jobs to stop, stops the server, frees its port and
    // waits 400 ms, once, at exit; a failing step is logged and ends it.
    void shutdown_runtime() const;

    // See task_creation.h.
    Result<Task> create_task(std::string_view product_type, JsonValue input, std::optional<std::string> parent_id,
                             TaskRole role) const;
    Result<TaskGroupResult> create_task_group(std::string_view product_type, std::vector<JsonValue> inputs,
                                              const std::optional<std::string>& access_token) const;
    Result<Task> retry_task(std::string_view task_id) const;

    // The orderly stop at exit: no new task is queued, the running executors
    // and the background jobs are asked to stop, the runtime begins its
    // shutdown (nothing is started any more), and every worker, the
    // runtime's threads and the state's background jobs are waited for.
    // Tasks still queued or running stay so in the database and are resumed
    // at the next start. Runs once; later calls do nothing. Releasing the
    // state runs it too.
    void shutdown();

private:
    AppState(infra::db::Database database, infra::config::AppConfig config, products::ProductCatalogService catalog,
             std::shared_ptr<const core::task::ProductLookup> products, RuntimeEnvSourceHandle env_source,
             RuntimeManagerHandle runtime, std::unique_ptr<platform::OwnedThreads> threads);

    Status start_scheduler();
    Status start_cloud_task_sync();
    core::task::TaskServices task_services() const;

    infra::db::Database database_;
    products::ProductCatalogService catalog_;
    infra::config::AppConfig config_;
    infra::db::SettingsRepository settings_;
    infra::db::TaskRepository tasks_;
    infra::db::WorkflowAutomationRepository workflow_automation_;
    infra::db::ProductLibraryRepository product_library_;
    infra::db::ProductTagRepository product_tags_;
    infra::db::AssetLibraryRepository asset_library_;
    infra::db::AssetLibraryTagRepository asset_library_tags_;
    infra::db::ModelLibraryRepository model_library_;
    infra::db::SceneLibraryRepository scene_library_;
    infra::db::ProductWorkspaceSnapshotRepository product_workspace_snapshots_;
    std::shared_ptr<const core::task::ProductLookup> products_;
    std::shared_ptr<const core::task::CloudCatalog> cloud_catalog_;
    std::filesystem::path token_key_folder_;
    std::optional<core::scheduler::Scheduler> scheduler_;
    // Built once the catalog and the runtime exist, before any command runs.
    std::optional<core::preparation::PreparationManager> preparation_;
    std::once_flag shutdown_once_;
    RuntimeEnvSourceHandle env_source_;
    RuntimeManagerHandle runtime_;
    // Every background job of the state; the shutdown stops and waits for
    // them before any part they use goes away.
    std::unique_ptr<platform::OwnedThreads> threads_;
    core::runtime::RuntimeSetup runtime_setup_;
    std::unique_ptr<infra::http::Client> http_ = std::make_unique<infra::http::Client>();
};

}  // namespace vantro::app_state
