#include "app_state/app_state.h"

#include <system_error>

#include "core/cloud_sync/sync_pass.h"
#include "core/executor/executor_registry.h"
#include "core/executor/local_catalog.h"
#include "core/executor/run_leftovers.h"
#include "core/task/cloud_product.h"
#include "infra/config/paths.h"
#include "infra/locale.h"
#include "infra/logging/bootstrap_log.h"
#include "infra/logging/logging.h"
#include "platform/clock.h"
#include "platform/os_error.h"
#include "platform/path_from_text.h"
#include "platform/staged_leftovers.h"
#include "platform/user_folders.h"
#include "platform/utf8.h"
#include "products/task_input_path.h"

namespace vantro::app_state {
namespace fs = std::filesystem;
using infra::config::AppConfig;
using infra::db::Database;
using infra::runtime::RuntimeManager;

namespace {

// The pause of the cloud task synchronisation, counted from the end of a pass.
constexpr std::chrono::seconds kCloudSyncPause{5};

const logging::Logger& app_state_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::app_state");
    return logger;
}

// A missing workspace folder is made again; failing to make it is not fatal,
// the commands that need it report it themselves.
void ensure_workspace_folder(const infra::db::SettingsRepository& settings) {
    auto root = settings.get_workspace_root();
    if (!root || !root.value()) return;
    auto folder = platform::path_from_text(*root.value());
    if (!folder) {
        app_state_log()->warn("failed to ensure workspace directory: {}", folder.message());
        return;
    }
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error) app_state_log()->warn("failed to ensure workspace directory {}: {}", *root.value(), platform::os_error_text(error));
}

// A start finds what writers killed in an earlier run left staged in the
// folders the application writes, which nobody would ever remove: the
// application root and its own folder, the per-user folder, and the data
// root and the workspace with everything below them. Files of any other
// name are never touched; the merchant's output folders are left to the
// tasks, which know the names they write there.
void remove_staged_leftovers(const infra::db::SettingsRepository& settings, const AppConfig& config) {
    const fs::path app_root = infra::config::app_root();
    std::size_t removed = platform::remove_staged_leftovers_in(app_root) +
                          platform::remove_staged_leftovers_in(infra::config::local_folder(app_root)) +
                          platform::remove_staged_leftovers_in(platform::user_folder()) +
                          platform::remove_staged_leftovers_below(infra::config::resolve_data_root(config.runtime));
    if (auto root = settings.get_workspace_root(); root && root.value()) {
        if (auto workspace = platform::path_from_text(*root.value()))
            removed += platform::remove_staged_leftovers_below(*workspace);
    }
    if (removed > 0) app_state_log()->info("startup: removed {} staged files left by an earlier run", removed);
}

void start_catalog_sync(const products::ProductCatalogService& catalog, platform::OwnedThreads& threads) {
    // Without the thread the catalog stays as cached until the page asks for a synchronisation.
    if (auto started = products::spawn_background_catalog_sync(catalog, threads); !started)
        app_state_log()->warn("background catalog sync not started: {}", started.message());
}


// Task creation reads the catalog through this narrow view.
class CatalogProductLookup final : public core::task::ProductLookup {
public:
    explicit CatalogProductLookup(products::ProductCatalogService catalog) : catalog_(std::move(catalog)) {}

    std::optional<core::task::TaskProduct> find_product(std::string_view product_type) const override {
        auto product = catalog_.find_product(product_type);
        if (!product) return std::nullopt;
        core::task::TaskProduct found;
        found.product_type = product->product_type;
        found.version = product->version;
        found.name = product->name;
        found.execution_mode = product->execution_mode == products::ExecutionMode::Cloud ? core::task::ExecutorType::Cloud
                                                                                         : core::task::ExecutorType::Local;
        found.product_package_ref = product->product_package_ref;
        for (const auto& form_field : product->form.fields) found.form.push_back({form_field.key, form_field.required});
        return found;
    }
    bool has_product_package(std::string_view package_ref) const override {
        return catalog_.find_product_package(package_ref).has_value();
    }
    std::int32_t estimate_points_cost(std::string_view product_type, std::string_view model_key,
                                      const JsonValue& input) const override {
        return catalog_.estimate_points_cost(product_type, model_key, input);
    }
    std::string primary_input_file(const core::task::TaskProduct& product, const JsonValue& input) const override {
        auto definition = catalog_.find_product(product.product_type);
        if (!definition) return {};
        return products::map_cloud_input_images(*definition, input);
    }

private:
    products::ProductCatalogService catalog_;
};

// The local road reads products and packages through this narrow view.
class CatalogLocalCatalog final : public core::executor::LocalCatalog {
public:
    explicit CatalogLocalCatalog(products::ProductCatalogService catalog) : catalog_(std::move(catalog)) {}

    std::optional<core::executor::LocalProduct> find_product(std::string_view product_type) const override {
        auto product = catalog_.find_product(product_type);
        if (!product) return std::nullopt;
        core::executor::LocalProduct found;
        found.product_type = product->product_type;
        found.product_package_ref = product->product_package_ref;
        if (product->output_policy) found.file_name_template = product->output_policy->file_name_template;
        return found;
    }

    std::optional<core::executor::LocalPackage> find_product_package(std::string_view package_ref) const override {
        auto package = catalog_.find_product_package(package_ref);
        if (!package) return std::nullopt;
        core::executor::LocalPackage found;
        for (const auto& node : package->dependencies.custom_nodes) found.custom_node_classes.push_back(node.node_classes);
        const auto& workflow = package->workflow;
        found.workflow.id = workflow.id;
        found.workflow.source_entry = workflow.source_entry;
        found.workflow.replacements = workflow.replacements;
        if (workflow.output_mapping.primary) found.workflow.output_mapping.primary = selector(*workflow.output_mapping.primary);
        for (const auto& additional : workflow.output_mapping.additional)
            found.workflow.output_mapping.additional.push_back(selector(additional));
        return found;
    }

private:
    static core::executor::OutputSelector selector(const products::WorkflowOutputSelector& from) {
        return {from.node_id, from.image_index, from.role};
    }

    products::ProductCatalogService catalog_;
};

// The cloud road reads products through this narrow view.
class CatalogCloudCatalog final : public core::task::CloudCatalog {
public:
    explicit CatalogCloudCatalog(products::ProductCatalogService catalog) : catalog_(std::move(catalog)) {}

    std::optional<core::task::CloudProduct> find_cloud_product(std::string_view product_type) const override {
        auto product = catalog_.find_product(product_type);
        if (!product) return std::nullopt;
        core::task::CloudProduct found;
        found.product_type = product->product_type;
        found.is_multipart = products::is_multipart(*product);
        if (product->output_policy) found.file_name_template = product->output_policy->file_name_template;
        return found;
    }

private:
    products::ProductCatalogService catalog_;
};

// The runtime reads the cloud's runtime settings through this narrow view of
// the catalog, which fetches and caches them.
class CatalogRuntimeEnvSource final : public infra::runtime::RuntimeEnvSource {
public:
    CatalogRuntimeEnvSource(products::ProductCatalogService catalog, infra::config::RuntimeConfig runtime)
        : catalog_(std::move(catalog)), runtime_(std::move(runtime)) {}

    Result<bool> runtime_setup_skip_guide() const override { return catalog_.runtime_setup_skip_guide(); }
    Result<std::optional<std::string>> runtime_bundle_download_url() const override {
        return catalog_.runtime_bundle_download_url(runtime_);
    }
    Result<std::optional<std::string>> runtime_bundle_sha256() const override {
        std::optional<std::string> digest;
        for (const auto& entry : catalog_.runtime_env_configs()) {
            if (entry.enabled && entry.env_key == "RUNTIME_BUNDLE_SHA256") digest = entry.value_template;
        }
        return digest;
    }
    Result<bool> has_cached_runtime_env_configs() const override { return !catalog_.runtime_env_configs().empty(); }
    Status fetch_runtime_env_configs() const override {
        TRY(catalog_.fetch_runtime_env_configs());
        return ok();
    }
    Result<platform::Environment> cloud_env_overrides() const override {
        auto entries = catalog_.runtime_env_configs();
        return products::runtime_env_config_overrides(entries, runtime_);
    }
    Result<platform::Environment> package_runtime_env_overrides() const override {
        return catalog_.package_runtime_env_overrides(runtime_);
    }

private:
    products::ProductCatalogService catalog_;
    infra::config::RuntimeConfig runtime_;
};

}  // namespace

namespace {

// Prompts that runs cut off by the last exit left queued or running in
// ComfyUI would keep it busy and write files nobody collects. A server that
// does not answer at start has no queue of ours to end.
void end_prompts_of_earlier_runs(const std::string& base_url) {
    auto client = infra::comfyui::ComfyUiClient::create(base_url);
    if (!client) return;
    auto ended = core::executor::end_abandoned_prompts(*client, core::executor::this_process_session());
    if (!ended) {
        app_state_log()->info("ComfyUI queue not checked for prompts of earlier runs: {}", ended.message());
        return;
    }
    if (!ended->deleted.empty() || !ended->interrupted.empty())
        app_state_log()->info("ended ComfyUI prompts of earlier runs: {} deleted from the queue, {} interrupted",
                              ended->deleted.size(), ended->interrupted.size());
}

}  // namespace

AppState::AppState(Database database, AppConfig config, products::ProductCatalogService catalog,
                   std::shared_ptr<const core::task::ProductLookup> products, RuntimeEnvSourceHandle env_source,
                   RuntimeManagerHandle runtime, std::unique_ptr<platform::OwnedThreads> threads)
    : database_(database),
      catalog_(std::move(catalog)),
      config_(std::move(config)),
      settings_(database),
      tasks_(std::move(database)),
      workflow_automation_(database_),
      product_library_(database_),
      product_tags_(database_),
      asset_library_(database_),
      asset_library_tags_(database_),
      model_library_(database_),
      scene_library_(database_),
      product_workspace_snapshots_(database_),
      products_(std::move(products)),
      cloud_catalog_(std::make_shared<CatalogCloudCatalog>(catalog_)),
      token_key_folder_(platform::user_folder()),
      env_source_(std::move(env_source)),
      runtime_(std::move(runtime)),
      threads_(std::move(threads)),
      runtime_setup_(config_, settings_, env_source_, runtime_, *threads_) {}

AppState::~AppState() { shutdown(); }

Result<std::shared_ptr<AppState>> AppState::create(const AppStateOverrides& overrides) {
    logging::app_log("AppState: opening database");
    Database database = TRY(Database::open(infra::db::database_path(infra::config::app_root())));

    logging::app_log("AppState: loading config");
    AppConfig config = TRY(AppConfig::load());
    app_state_log()->info("app data root: {} runtime_root: {} comfyui: {}", infra::config::resolve_data_root(config.runtime).string(),
                infra::config::resolve_runtime_root(config.runtime).string(), config.comfyui_base_url);
    // Made first: a step that fails from here on releases the set, which
    // stops and waits for what was started on it.
    auto threads = std::make_unique<platform::OwnedThreads>();
    // The logging facility records nothing yet; a cache file set aside goes to the bootstrap log too.
    auto catalog =
        products::ProductCatalogService::create(config, [](const std::string& warning) { logging::app_log(warning); });
    start_catalog_sync(catalog, *threads);

    RuntimeEnvSourceHandle env_source = overrides.env_source;
    if (!env_source) env_source = std::make_shared<CatalogRuntimeEnvSource>(catalog, config.runtime);
    auto package_overrides = env_source->package_runtime_env_overrides();
    if (!package_overrides) app_state_log()->warn("failed to preload package runtime env overrides: {}", package_overrides.message());
    auto health_client = TRY(infra::runtime::build_health_client());
    auto runtime = std::make_shared<RuntimeManager>(
        config, std::move(health_client),
        package_overrides ? std::move(package_overrides).value() : platform::Environment{});

    if (!TRY(env_source->has_cached_runtime_env_configs())) {
        if (auto fetched = env_source->fetch_runtime_env_configs(); !fetched)
            app_state_log()->warn("startup: failed to preload runtime env configs: {}", fetched.message());
    }
    auto lookup = overrides.products
                      ? TRY(overrides.products(config))
                      : std::shared_ptr<const core::task::ProductLookup>(std::make_shared<CatalogProductLookup>(catalog));

    std::shared_ptr<AppState> state(new AppState(std::move(database), std::move(config), std::move(catalog),
                                                 std::move(lookup), std::move(env_source), std::move(runtime),
                                                 std::move(threads)));
    // Runs an exit left open are closed before any command can read them.
    state->preparation_.emplace(core::preparation::PreparationManager::create(state->catalog_, state->config_,
                                                                              state->database_, state->runtime_));
    TRY(state->preparation_->recover_interrupted_runs());
    state->runtime_setup_.start_background_jobs();
    ensure_workspace_folder(state->settings_);
    // On a thread of its own: the workspace grows with every product and
    // output, and the walk through it must not hold the start up. A file
    // the new run stages meanwhile is live, and a sweep never takes it.
    try {
        state->threads_->start("staged-leftovers", [settings = state->settings_, config = state->config_](std::stop_token) {
            remove_staged_leftovers(settings, config);
        });
    } catch (const std::system_error& error) {
        app_state_log()->warn("failed to spawn the staged-leftovers thread: {}", error.what());
    }
    TRY(state->start_scheduler());
    TRY(state->start_cloud_task_sync());
    return state;
}

Status AppState::start_scheduler() {
    // The configuration's own scheduler section is not what decides: the
    // setting is, so the page can change it for the next start.
    auto worker_count = TRY(settings_.get_positive_usize(infra::db::settings_key::kSchedulerMaxConcurrency, 5));
    core::executor::ExecutorContext executors{tasks_, config_, std::make_shared<CatalogLocalCatalog>(catalog_),
                                              cloud_catalog_, token_key_folder_,
                                              infra::config::local_folder(infra::config::app_root())};
    scheduler_.emplace(TRY(core::scheduler::Scheduler::start(tasks_, {model_library_, scene_library_},
                                                             static_cast<std::size_t>(worker_count),
                                                             core::executor::builtin_executors(std::move(executors)))));
    try {
        threads_->start("resume-tasks", [scheduler = *scheduler_](std::stop_token) {
            if (auto resumed = scheduler.resume_incomplete_tasks(); !resumed)
                app_state_log()->warn("failed to resume incomplete tasks: {}", resumed.message());
        });
        // Beside the resumption, not before it: only prompts of earlier
        // sessions are ended, so the resumed runs' own prompts are never
        // touched, and a slow server does not hold the resumption up.
        threads_->start("comfyui-leftovers", [base_url = config_.comfyui_base_url](std::stop_token) {
            end_prompts_of_earlier_runs(base_url);
        });
    } catch (const std::system_error& error) {
        return fail("failed to spawn task resumption thread: {}", error.what());
    }
    return ok();
}

Status AppState::start_cloud_task_sync() {
    try {
        threads_->start("cloud-task-sync", [context = cloud_sync_context()](std::stop_token stop) {
            core::cloud_sync::run_sync_loop(context, kCloudSyncPause, stop);
        });
    } catch (const std::system_error& error) {
        return fail("failed to spawn cloud task sync thread: {}", error.what());
    }
    return ok();
}

core::cloud_sync::SyncContext AppState::cloud_sync_context() const {
    return {tasks_,      settings_, product_library_, product_workspace_snapshots_, model_library_, scene_library_,
            config_, cloud_catalog_, token_key_folder_};
}

void AppState::shutdown() {
    std::call_once(shutdown_once_, [this] {
        // Stopping first makes a resumption still under way end at its next
        // task instead of queueing the rest.
        if (scheduler_) scheduler_->stop();
        threads_->close();
        // The background jobs write the runtime's events and resolve its
        // folders from the process environment; they must be done before the
        // state, the folders and, at exit, the process's own globals go away.
        // The runtime's shutdown ends the jobs that wait on the runtime.
        if (runtime_) runtime_->stop_background_threads();
        // Transfers still running end now, each answering its command with a failure.
        http_->stop();
        threads_->close_and_join();
    });
}

core::task::TaskServices AppState::task_services() const { return {*products_, tasks_, *scheduler_, token_key_folder_}; }

Result<std::string> AppState::set_app_locale(std::string_view locale) const {
    std::string code = infra::normalize_locale(locale);
    TRY(settings_.set(infra::db::settings_key::kAppLocale, code));
    return code;
}

Result<Task> AppState::create_task(std::string_view product_type, JsonValue input,
                                   std::optional<std::string> parent_id, TaskRole role) const {
    return core::task::create_task(task_services(), product_type, std::move(input), std::move(parent_id), role);
}

Result<TaskGroupResult> AppState::create_task_group(std::string_view product_type, std::vector<JsonValue> inputs,
                                                    const std::optional<std::string>& access_token) const {
    return core::task::create_task_group(task_services(), product_type, std::move(inputs), access_token);
}

Result<Task> AppState::retry_task(std::string_view task_id) const {
    return core::task::retry_task(task_services(), task_id);
}

Result<std::string> AppState::set_workspace_directory(std::string_view path) const {
    std::string trimmed(platform::trim_white_space(path));
    if (trimmed.empty()) return fail("app_state_workspace_path_empty");
    auto folder = platform::path_from_text(trimmed);
    if (!folder) return fail("app_state_cannot_create_workspace:{}", folder.message());
    std::error_code error;
    fs::create_directories(*folder, error);
    if (error) return fail("app_state_cannot_create_workspace:{}", platform::os_error_text(error));
    fs::path canonical = fs::canonical(*folder, error);
    std::string stored = error ? trimmed : platform::to_utf8_lossy(canonical.string());
    TRY(settings_.set_workspace_root(stored));
    return stored;
}

Status AppState::save_workspace_snapshot(std::string_view product_id, std::string_view snapshot_json) const {
    return product_workspace_snapshots_.save(product_id, snapshot_json, platform::unix_millis());
}

Result<std::vector<infra::runtime::RuntimeEvent>> AppState::get_runtime_events() const {
    return runtime_->recent_events();
}

void AppState::shutdown_runtime() const {
    // The background jobs wind down (a transfer ends, a retry pause breaks
    // off) while the server is stopped, so the shutdown that waits for them
    // after this finds them done or nearly so.
    threads_->close();
    runtime_->begin_shutdown();
    auto stopped = runtime_->shutdown();
    if (stopped) app_state_log()->info("ComfyUI runtime shut down");
    else app_state_log()->warn("failed to shut down ComfyUI runtime: {}", stopped.message());
}

}  // namespace vantro::app_state
