#include "app_state/app_state.h"

#include <system_error>
#include <thread>

#include "core/executor/executor_registry.h"
#include "core/executor/local_catalog.h"
#include "infra/config/paths.h"
#include "products/task_input_path.h"
#include "infra/locale.h"
#include "infra/logging/logging.h"
#include "lib/bootstrap_log.h"
#include "platform/os_error.h"
#include "platform/user_folders.h"
#include "platform/utf8.h"

namespace vantro::app_state {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using infra::config::AppConfig;
using infra::db::Database;
using infra::runtime::BootstrapStep;
using infra::runtime::RuntimeManager;
using infra::runtime::RuntimeState;
namespace bundle_installer = infra::runtime::bundle_installer;
namespace ffmpeg = infra::ffmpeg;

namespace {

const logging::Logger& log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::app_state");
    return logger;
}

constexpr std::uint64_t kShortestMonitorIntervalMs = 1000;

// A missing workspace folder is made again; failing to make it is not fatal,
// the commands that need it report it themselves.
void ensure_workspace_folder(const infra::db::SettingsRepository& settings) {
    auto root = settings.get_workspace_root();
    if (!root || !root.value()) return;
    std::error_code error;
    fs::create_directories(fs::path(*root.value()), error);
    if (error) log()->warn("failed to ensure workspace directory {}: {}", *root.value(), platform::os_error_text(error));
}

void start_catalog_sync(const products::ProductCatalogService& catalog) {
    // Without the thread the catalog stays as cached until the page asks for a synchronisation.
    if (auto started = products::spawn_background_catalog_sync(catalog); !started)
        log()->warn("background catalog sync not started: {}", started.message());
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

void set_skipped_status(RuntimeManager& runtime) {
    runtime.set_status(RuntimeState::Skipped, BootstrapStep::NotInstalled, infra::runtime::Health::Unhealthy,
                       infra::runtime::Management::Unmanaged, std::string(infra::runtime::kNotInstalledMessage));
}

void runtime_monitor_thread(RuntimeManagerHandle runtime, std::uint64_t interval_ms) {
    const auto interval = std::chrono::milliseconds(std::max(interval_ms, kShortestMonitorIntervalMs));
    while (!runtime->shutting_down()) {
        if (auto refreshed = runtime->refresh_status(); !refreshed)
            log()->warn("runtime monitor status check failed: {}", refreshed.message());
        if (runtime->sleep_unless_shutting_down(interval)) break;
    }
}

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

AppState::AppState(Database database, AppConfig config, products::ProductCatalogService catalog,
                   std::shared_ptr<const core::task::ProductLookup> products, RuntimeEnvSourceHandle env_source,
                   RuntimeManagerHandle runtime)
    : database_(database),
      catalog_(std::move(catalog)),
      config_(std::move(config)),
      settings_(database),
      tasks_(std::move(database)),
      products_(std::move(products)),
      token_key_folder_(platform::user_folder()),
      env_source_(std::move(env_source)),
      runtime_(std::move(runtime)),
      bundle_progress_(std::make_shared<bundle_installer::SharedBundleProgress>()),
      ffmpeg_progress_(std::make_shared<ffmpeg::SharedFfmpegProgress>()) {}

AppState::~AppState() { shutdown(); }

Result<std::shared_ptr<AppState>> AppState::create() { return create_with(ProductLookupBuilder{}, nullptr); }

Result<std::shared_ptr<AppState>> AppState::create(const ProductLookupBuilder& products) {
    return create_with(products, nullptr);
}

Result<std::shared_ptr<AppState>> AppState::create(RuntimeEnvSourceHandle env_source) {
    return create_with(ProductLookupBuilder{}, std::move(env_source));
}

Result<std::shared_ptr<AppState>> AppState::create_with(const ProductLookupBuilder& products,
                                                        RuntimeEnvSourceHandle env_source) {
    lib::app_log("AppState: opening database");
    Database database = TRY(Database::open(infra::db::database_path(infra::config::app_root())));

    lib::app_log("AppState: loading config");
    AppConfig config = TRY(AppConfig::load());
    log()->info("app data root: {} runtime_root: {} comfyui: {}", infra::config::resolve_data_root(config.runtime).string(),
                infra::config::resolve_runtime_root(config.runtime).string(), config.comfyui_base_url);
    // The logging facility records nothing yet; a cache file set aside goes to the bootstrap log too.
    auto catalog = products::ProductCatalogService::create(config, [](const std::string& warning) { lib::app_log(warning); });
    start_catalog_sync(catalog);

    if (!env_source) env_source = std::make_shared<CatalogRuntimeEnvSource>(catalog, config.runtime);
    auto package_overrides = env_source->package_runtime_env_overrides();
    if (!package_overrides) log()->warn("failed to preload package runtime env overrides: {}", package_overrides.message());
    auto health_client = TRY(infra::runtime::build_health_client());
    auto runtime = std::make_shared<RuntimeManager>(
        config, std::move(health_client),
        package_overrides ? std::move(package_overrides).value() : platform::Environment{});

    if (!TRY(env_source->has_cached_runtime_env_configs())) {
        if (auto fetched = env_source->fetch_runtime_env_configs(); !fetched)
            log()->warn("startup: failed to preload runtime env configs: {}", fetched.message());
    }
    // Built before the runtime's threads start: from here on a failure must
    // go through the state, whose release waits for them.
    auto lookup = products ? TRY(products(config))
                           : std::shared_ptr<const core::task::ProductLookup>(std::make_shared<CatalogProductLookup>(catalog));
    infra::db::SettingsRepository settings(database);
    reconcile_runtime_autostart(settings, *env_source, *runtime);
    if (!runtime->autostart_suppressed.load()) spawn_runtime_bootstrap(runtime);
    spawn_runtime_monitor(runtime, config.runtime.monitor_interval_ms);
    spawn_runtime_env_sync(settings, env_source, runtime);

    std::shared_ptr<AppState> state(new AppState(std::move(database), std::move(config), std::move(catalog),
                                                 std::move(lookup), std::move(env_source), std::move(runtime)));
    ensure_workspace_folder(state->settings_);
    TRY(state->start_scheduler());
    return state;
}

Status AppState::start_scheduler() {
    // The configuration's own scheduler section is not what decides: the
    // setting is, so the page can change it for the next start.
    auto worker_count = TRY(settings_.get_positive_usize(infra::db::settings_key::kSchedulerMaxConcurrency, 5));
    scheduler_.emplace(TRY(core::scheduler::Scheduler::start(
        tasks_, static_cast<std::size_t>(worker_count), core::executor::builtin_executors(
                   {tasks_, config_, std::make_shared<CatalogLocalCatalog>(catalog_)}))));
    resume_thread_ = std::thread([scheduler = *scheduler_] {
        if (auto resumed = scheduler.resume_incomplete_tasks(); !resumed)
            log()->warn("failed to resume incomplete tasks: {}", resumed.message());
    });
    return ok();
}

void AppState::shutdown() {
    std::call_once(shutdown_once_, [this] {
        // Stopping first makes a resumption still under way end at its next
        // task instead of queueing the rest.
        if (scheduler_) scheduler_->stop();
        // The runtime's threads write its events and resolve its folders from
        // the process environment; they must be done before the state, the
        // folders and, at exit, the process's own globals go away.
        if (runtime_) runtime_->stop_background_threads();
        if (resume_thread_.joinable()) resume_thread_.join();
        // Transfers still running end now, each answering its command with a failure.
        http_->stop();
    });
}

TaskServices AppState::task_services() const { return {*products_, tasks_, *scheduler_, token_key_folder_}; }

Result<std::string> AppState::set_app_locale(std::string_view locale) const {
    std::string code = infra::normalize_locale(locale);
    TRY(settings_.set(infra::db::settings_key::kAppLocale, code));
    return code;
}

Result<Task> AppState::create_task(std::string_view product_type, JsonValue input,
                                   std::optional<std::string> parent_id, TaskRole role) const {
    return app_state::create_task(task_services(), product_type, std::move(input), std::move(parent_id), role);
}

Result<TaskGroupResult> AppState::create_task_group(std::string_view product_type, std::vector<JsonValue> inputs,
                                                    const std::optional<std::string>& access_token) const {
    return app_state::create_task_group(task_services(), product_type, std::move(inputs), access_token);
}

Result<Task> AppState::retry_task(std::string_view task_id) const {
    return app_state::retry_task(task_services(), task_id);
}

Result<std::string> AppState::set_workspace_directory(std::string_view path) const {
    std::string trimmed(platform::trim_white_space(path));
    if (trimmed.empty()) return fail("app_state_workspace_path_empty");
    std::error_code error;
    fs::create_directories(trimmed, error);
    if (error) return fail("app_state_cannot_create_workspace:{}", platform::os_error_text(error));
    fs::path canonical = fs::canonical(trimmed, error);
    std::string stored = error ? trimmed : platform::to_utf8_lossy(canonical.string());
    TRY(settings_.set_workspace_root(stored));
    return stored;
}

// ---- runtime autostart and environment -------------------------------------

void AppState::reconcile_runtime_autostart(const infra::db::SettingsRepository& settings,
                                           const infra::runtime::RuntimeEnvSource& env_source, RuntimeManager& runtime) {
    auto decided = [&]() -> Status {
        bool skipped = TRY(settings.get_runtime_setup_skipped());
        if (!skipped && !TRY(env_source.runtime_setup_skip_guide())) {
            runtime.autostart_suppressed.store(false);
            return ok();
        }
        if (bundle_installer::is_runtime_installed(runtime.config().runtime)) {
            runtime.autostart_suppressed.store(false);
            return ok();
        }
        runtime.autostart_suppressed.store(true);
        set_skipped_status(runtime);
        log()->info(
            "runtime autostart suppressed: setup skipped or RUNTIME_SETUP_SKIP_GUIDE enabled and runtime is not installed");
        return ok();
    }();
    if (!decided) log()->warn("failed to reconcile runtime autostart suppression: {}", decided.message());
}

Status AppState::sync_runtime_env(const infra::db::SettingsRepository& settings,
                                  const infra::runtime::RuntimeEnvSource& env_source, RuntimeManager& runtime) {
    TRY(env_source.fetch_runtime_env_configs());
    auto overrides = TRY(env_source.cloud_env_overrides());
    for (auto& [name, value] : TRY(env_source.package_runtime_env_overrides())) overrides[name] = std::move(value);
    TRY(runtime.set_env_overrides(std::move(overrides)));
    reconcile_runtime_autostart(settings, env_source, runtime);
    return ok();
}

// The runtime's threads are the manager's own: the state's shutdown stops
// and waits for them. Once it has, nothing new starts.
void AppState::spawn_runtime_bootstrap(RuntimeManagerHandle runtime) {
    RuntimeManager& owner = *runtime;
    owner.start_background_thread([runtime = std::move(runtime)] {
        log()->info("background: ComfyUI runtime bootstrap started");
        if (auto started = runtime->ensure_started(); !started)
            log()->warn("background: ComfyUI runtime bootstrap failed: {}", started.message());
        else log()->info("background: ComfyUI runtime bootstrap finished");
    });
}

void AppState::spawn_runtime_monitor(RuntimeManagerHandle runtime, std::uint64_t interval_ms) {
    RuntimeManager& owner = *runtime;
    owner.start_background_thread(
        [runtime = std::move(runtime), interval_ms] { runtime_monitor_thread(runtime, interval_ms); });
}

void AppState::spawn_runtime_env_sync(infra::db::SettingsRepository settings, RuntimeEnvSourceHandle env_source,
                                      RuntimeManagerHandle runtime) {
    RuntimeManager& owner = *runtime;
    owner.start_background_thread(
        [settings = std::move(settings), env_source = std::move(env_source), runtime = std::move(runtime)] {
            if (auto synced = sync_runtime_env(settings, *env_source, *runtime); !synced)
                log()->warn("background runtime env sync failed: {}", synced.message());
        });
}

void AppState::spawn_runtime_env_refresh() const {
    runtime_->start_background_thread([settings = settings_, env_source = env_source_, runtime = runtime_] {
        if (auto synced = sync_runtime_env(settings, *env_source, *runtime); !synced)
            log()->warn("background refresh runtime env failed: {}", synced.message());
        if (!runtime->autostart_suppressed.load()) infra::runtime::spawn_retry(runtime);
    });
}

// ---- first-run setup -------------------------------------------------------

Result<bundle_installer::RuntimeSetupState> AppState::get_runtime_setup_state() const {
    if (!TRY(env_source_->has_cached_runtime_env_configs())) {
        if (auto fetched = env_source_->fetch_runtime_env_configs(); !fetched)
            log()->warn("runtime setup: failed to sync runtime env configs: {}", fetched.message());
    }
    return bundle_installer::setup_state(config_.runtime, settings_, *env_source_, *bundle_progress_,
                                         ffmpeg::setup_report(*ffmpeg_progress_, ffmpeg::Folders::of_application()));
}

void AppState::shut_down_after_skip() const {
    auto stopped = [&]() -> Status {
        TRY(runtime_->stop_managed_process());
        runtime_->invalidate_object_info();
        TRY(runtime_->free_port());
        std::this_thread::sleep_for(400ms);
        return ok();
    }();
    if (!stopped) log()->warn("failed to shut down runtime after skipping setup: {}", stopped.message());
}

Result<bundle_installer::RuntimeSetupState> AppState::set_runtime_setup_skipped(bool skipped) const {
    TRY(settings_.set(infra::db::settings_key::kRuntimeSetupSkipped, skipped ? "1" : "0"));
    const bool installed = bundle_installer::is_runtime_installed(config_.runtime);
    if (skipped && installed) {
        runtime_->autostart_suppressed.store(false);
    } else if (skipped) {
        shut_down_after_skip();
        runtime_->autostart_suppressed.store(true);
        set_skipped_status(*runtime_);
    } else {
        runtime_->autostart_suppressed.store(false);
        if (installed) spawn_runtime_bootstrap(runtime_);
    }
    return get_runtime_setup_state();
}

Status AppState::start_runtime_bundle_download() const {
    TRY(settings_.set(infra::db::settings_key::kRuntimeSetupSkipped, "0"));
    runtime_->autostart_suppressed.store(false);
    auto url = TRY(env_source_->runtime_bundle_download_url());
    if (!url) {
        TRY(env_source_->fetch_runtime_env_configs());
        url = TRY(env_source_->runtime_bundle_download_url());
        if (!url) return fail("app_state_runtime_download_url_missing");
    }
    auto digest = TRY(env_source_->runtime_bundle_sha256());
    return bundle_installer::start_download(config_, bundle_progress_, {*url, std::move(digest)},
                                            infra::config::app_root() / ".local");
}

bundle_installer::RuntimeBundleProgress AppState::get_runtime_bundle_download_progress() const {
    return bundle_progress_->snapshot();
}

ffmpeg::FfmpegSetupProgress AppState::get_ffmpeg_windows_setup_progress() const { return ffmpeg_progress_->snapshot(); }

Status AppState::start_ffmpeg_windows_bundle_install() const {
    return ffmpeg::start_install(settings_, ffmpeg_progress_);
}

Result<std::vector<infra::runtime::RuntimeEvent>> AppState::get_runtime_events() const {
    return runtime_->recent_events();
}

void AppState::shutdown_runtime() const {
    runtime_->begin_shutdown();
    auto stopped = [&]() -> Status {
        TRY(runtime_->stop_managed_process());
        runtime_->invalidate_object_info();
        TRY(runtime_->free_port());
        std::this_thread::sleep_for(400ms);
        return ok();
    }();
    if (stopped) log()->info("ComfyUI runtime shut down");
    else log()->warn("failed to shut down ComfyUI runtime: {}", stopped.message());
}

}  // namespace vantro::app_state
