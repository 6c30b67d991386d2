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

}  // namespace

AppState::AppState(Database database, AppConfig config)
    : database_(database), config_(std::move(config)), settings_(std::move(database)) {}

Result<std::shared_ptr<AppState>> AppState::create() {
    lib::app_log("AppState: opening database");
    Database database = TRY(Database::open(infra::db::database_path(infra::config::app_root())));

    lib::app_log("AppState: loading config");
    AppConfig config = TRY(AppConfig::load());
    log()->info("app data root: {} runtime_root: {} comfyui: {}", infra::config::resolve_data_root(config.runtime).string(),
                infra::config::resolve_runtime_root(config.runtime).string(), config.comfyui_base_url);

    std::shared_ptr<AppState> state(new AppState(std::move(database), std::move(config)));
    ensure_workspace_folder(state->settings_);
    return state;
}

Result<std::string> AppState::set_app_locale(std::string_view locale) const {
    std::string code = infra::normalize_locale(locale);
    TRY(settings_.set(infra::db::settings_key::kAppLocale, code));
    return code;
}

}  // namespace vantro::app_state
