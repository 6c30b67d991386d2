#include "app_state/app_state.h"

#include <system_error>

#include "infra/config/paths.h"
#include "infra/locale.h"
#include "infra/logging/logging.h"
#include "lib/bootstrap_log.h"
#include "platform/os_error.h"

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

}  // namespace

AppState::AppState(Database database, AppConfig config, products::ProductCatalogService catalog)
    : database_(database),
      catalog_(std::move(catalog)),
      config_(std::move(config)),
      settings_(std::move(database)) {}

Result<std::shared_ptr<AppState>> AppState::create() {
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

    std::shared_ptr<AppState> state(new AppState(std::move(database), std::move(config), std::move(catalog)));
    ensure_workspace_folder(state->settings_);
    return state;
}

Result<std::string> AppState::set_app_locale(std::string_view locale) const {
    std::string code = infra::normalize_locale(locale);
    TRY(settings_.set(infra::db::settings_key::kAppLocale, code));
    return code;
}

}  // namespace vantro::app_state
