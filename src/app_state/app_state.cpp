#include "app_state/app_state.h"

#include <system_error>

#include "core/executor/executor_registry.h"
#include "infra/config/paths.h"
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

// Until the catalog service joins the state, this build knows no product:
// every creation answers "product not found: {}" as it does when the catalog
// cannot be read.
class NoCatalog final : public core::task::ProductLookup {
public:
    std::optional<core::task::TaskProduct> find_product(std::string_view) const override { return std::nullopt; }
    bool has_product_package(std::string_view) const override { return false; }
    std::int32_t estimate_points_cost(std::string_view, std::string_view, const JsonValue&) const override {
        return 0;
    }
    std::string primary_input_file(const core::task::TaskProduct&, const JsonValue&) const override { return {}; }
};

Result<std::shared_ptr<const core::task::ProductLookup>> no_catalog(const AppConfig&) {
    return std::shared_ptr<const core::task::ProductLookup>(std::make_shared<NoCatalog>());
}

}  // namespace

AppState::AppState(Database database, AppConfig config, std::shared_ptr<const core::task::ProductLookup> products)
    : database_(database),
      config_(std::move(config)),
      settings_(database),
      tasks_(std::move(database)),
      products_(std::move(products)),
      token_key_folder_(platform::user_folder()) {}

AppState::~AppState() { shutdown(); }

Result<std::shared_ptr<AppState>> AppState::create() { return create(no_catalog); }

Result<std::shared_ptr<AppState>> AppState::create(const ProductLookupBuilder& products) {
    lib::app_log("AppState: opening database");
    Database database = TRY(Database::open(infra::db::database_path(infra::config::app_root())));

    lib::app_log("AppState: loading config");
    AppConfig config = TRY(AppConfig::load());
    log()->info("app data root: {} runtime_root: {} comfyui: {}", infra::config::resolve_data_root(config.runtime).string(),
                infra::config::resolve_runtime_root(config.runtime).string(), config.comfyui_base_url);
    auto catalog = TRY(products(config));

    std::shared_ptr<AppState> state(new AppState(std::move(database), std::move(config), std::move(catalog)));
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
