// The page's question whether a newer release exists.
#pragma once

#include "api/binding.h"
#include "infra/cloud_api/release_check.h"
#include "platform/result.h"

namespace vantro::api::app_release {

Result<infra::cloud_api::AppReleaseCheck> check_app_release(const app_state::AppState& state);

}  // namespace vantro::api::app_release
