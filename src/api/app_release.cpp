/*
 * Passes the state's configuration to the cloud API's release check and returns its answer
 * unchanged.
 */
#include "api/app_release.h"

#include "app_state/app_state.h"

namespace vantro::api::app_release {

Result<infra::cloud_api::AppReleaseCheck> check_app_release(const app_state::AppState& state) {
    return infra::cloud_api::check_app_release(state.config());
}

}  // namespace vantro::api::app_release
