#include "app_state/app_state.h"

#include <system_error>

#include "core/executor/executor_registry.h"
#include "infra/config/paths.h"
#include "products/task_input_path.h"
#include "infra/locale.h"
#include "infra/logging/logging.h"
#include "lib/bootstrap_log.h"
#include "platform/os_error.h"
#include "platform/user_folders.h"

namespace vantro::app_state {
namespace fs = std::filesystem;
using infra::config::AppConfig;
using infra::db::Database;

namespace {

const logging::Logger& log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::app_state");
    return logger;
}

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

// The settings live in memory only, so every start fetches them once, here,
// before anything asks whether the setup guide is skipped.
void preload_runtime_env_configs(const products::ProductCatalogService& catalog) {
    if (!catalog.runtime_env_configs().empty()) return;
    if (auto fetched = catalog.fetch_runtime_env_configs(); !fetched)
        log()->warn("startup: failed to preload runtime env configs: {}", fetched.message());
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

}  // namespace

AppState::AppState(Database database, AppConfig config, products::ProductCatalogService catalog,
                   std::shared_ptr<const core::task::ProductLookup> products)
    : database_(database),
      catalog_(std::move(catalog)),
      config_(std::move(config)),
      settings_(database),
      tasks_(std::move(database)),
      products_(std::move(products)),
      token_key_folder_(platform::user_folder()) {}

AppState::~AppState() { shutdown(); }

Result<std::shared_ptr<AppState>> AppState::create() { return create(ProductLookupBuilder{}); }

Result<std::shared_ptr<AppState>> AppState::create(const ProductLookupBuilder& products) {
    lib::app_log("AppState: opening database");
    Database database = TRY(Database::open(infra::db::database_path(infra::config::app_root())));

    lib::app_log("AppState: loading config");
    AppConfig config = TRY(AppConfig::load());
    log()->info("app data root: {} runtime_root: {} comfyui: {}", infra::config::resolve_data_root(config.runtime).string(),
                infra::config::resolve_runtime_root(config.runtime).string(), config.comfyui_base_url);
    // The logging facility records nothing yet; a cache file set aside goes to the bootstrap log too.
    auto catalog = products::ProductCatalogService::create(config, [](const std::string& warning) { lib::app_log(warning); });
    // The runtime manager starts ComfyUI with these until the cloud's settings are applied.
    [[maybe_unused]] products::EnvMap package_env_overrides = catalog.package_runtime_env_overrides(config.runtime);
    start_catalog_sync(catalog);
    preload_runtime_env_configs(catalog);

    auto lookup = products ? TRY(products(config))
                           : std::shared_ptr<const core::task::ProductLookup>(std::make_shared<CatalogProductLookup>(catalog));
    std::shared_ptr<AppState> state(
        new AppState(std::move(database), std::move(config), std::move(catalog), std::move(lookup)));
    ensure_workspace_folder(state->settings_);
    TRY(state->start_scheduler());
    return state;
}

Status AppState::start_scheduler() {
    // The configuration's own scheduler section is not what decides: the
    // setting is, so the page can change it for the next start.
    auto worker_count = TRY(settings_.get_positive_usize(infra::db::settings_key::kSchedulerMaxConcurrency, 5));
    scheduler_.emplace(TRY(core::scheduler::Scheduler::start(
        tasks_, static_cast<std::size_t>(worker_count), core::executor::builtin_executors({tasks_, config_}))));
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
        if (resume_thread_.joinable()) resume_thread_.join();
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

}  // namespace vantro::app_state
