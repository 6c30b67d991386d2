/*
 * Reads the language and the workspace folder straight from the settings, but sends both changes
 * through the application state, whose returned text, not the argument, is the answer to the page.
 */
#include "api/settings.h"

#include "app_state/app_state.h"

namespace vantro::api::settings {

Result<std::string> get_app_locale(const app_state::AppState& state) { return state.settings().get_app_locale(); }

Result<std::string> set_app_locale(const app_state::AppState& state, Named<"locale", std::string> locale) {
    return state.set_app_locale(locale.value);
}

Result<std::optional<std::string>> get_workspace_directory(const app_state::AppState& state) {
    return state.settings().get_workspace_root();
}

Result<std::string> set_workspace_directory(const app_state::AppState& state, Named<"path", std::string> path) {
    return state.set_workspace_directory(path.value);
}

}  // namespace vantro::api::settings
