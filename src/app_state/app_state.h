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
#include "platform/result.h"
#include "products/catalog_service.h"

namespace vantro::app_state {

// Builds the product view that task creation reads; without one, the state
// reads its own catalog service (tests give their own).
using ProductLookupBuilder =
    std::function<Result<std::shared_ptr<const core::task::ProductLookup>>(const infra::config::AppConfig&)>;

class AppState {
public:
    // Opens and migrates the database, loads the configuration, loads the
    // product catalog and starts its synchronisation, reads the runtime
    // environment settings from the cloud, prepares the workspace folder,
    // starts the scheduler's workers (as many as `scheduler.max_concurrency`
    // says) and the thread that queues the tasks left unfinished by the last
    // run. The first failing step's text is returned.
    static Result<std::shared_ptr<AppState>> create();
    static Result<std::shared_ptr<AppState>> create(const ProductLookupBuilder& products);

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

    // Stores the normalised interface language and returns it.
    Result<std::string> set_app_locale(std::string_view locale) const;

    // See task_creation.h.
    Result<Task> create_task(std::string_view product_type, JsonValue input, std::optional<std::string> parent_id,
                             TaskRole role) const;
    Result<TaskGroupResult> create_task_group(std::string_view product_type, std::vector<JsonValue> inputs,
                                              const std::optional<std::string>& access_token) const;
    Result<Task> retry_task(std::string_view task_id) const;

    // The orderly stop at exit: no new task is queued, the running executors
    // are asked to stop, and every worker and the resumption thread are waited
    // for. Tasks still queued or running stay so in the database and are
    // resumed at the next start. Runs once; later calls do nothing.
    void shutdown();

private:
    AppState(infra::db::Database database, infra::config::AppConfig config, products::ProductCatalogService catalog,
             std::shared_ptr<const core::task::ProductLookup> products);

    Status start_scheduler();
    TaskServices task_services() const;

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
};

}  // namespace vantro::app_state
