// Commands over the interface language.
#pragma once

#include <string>

#include "api/binding.h"
#include "platform/result.h"

namespace vantro::api::settings {

Result<std::string> get_app_locale(const app_state::AppState& state);
Result<std::string> set_app_locale(const app_state::AppState& state, Named<"locale", std::string> locale);

}  // namespace vantro::api::settings
