// Commands over the interface language and the workspace folder.
#pragma once

#include <optional>
#include <string>

#include "api/binding.h"
#include "platform/result.h"

namespace vantro::api::settings {

Result<std::string> get_app_locale(const app_state::AppState& state);
Result<std::string> set_app_locale(const app_state::AppState& state, Named<"locale", std::string> locale);
// None is an ordinary answer here, not a failure, so a caller has to handle a workspace folder
// that is not there.
Result<std::optional<std::string>> get_workspace_directory(const app_state::AppState& state);
Result<std::string> set_workspace_directory(const app_state::AppState& state, Named<"path", std::string> path);

}  // namespace vantro::api::settings
