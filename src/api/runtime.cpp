/*
 * Forwards the runtime commands to the two objects behind them: the setup service, for the
 * downloads, the skip flag and the settings refresh, and the runtime itself, for status, retry and
 * logs. Events come from the application state. The commands that start work return without its
 * result, which the page reads through the progress and status commands.
 */
#include "api/runtime.h"

#include "app_state/app_state.h"
#include "infra/config/paths.h"

namespace vantro::api::runtime {

Result<RuntimeSetupState> get_runtime_setup_state(const app_state::AppState& state) {
    return state.runtime_setup().get_runtime_setup_state();
}

Result<RuntimeSetupState> set_runtime_setup_skipped(const app_state::AppState& state, Named<"skipped", bool> skipped) {
    return state.runtime_setup().set_runtime_setup_skipped(skipped.value);
}

Status start_runtime_bundle_download(const app_state::AppState& state) {
    return state.runtime_setup().start_runtime_bundle_download();
}

Result<RuntimeBundleProgress> get_runtime_bundle_download_progress(const app_state::AppState& state) {
    return state.runtime_setup().get_runtime_bundle_download_progress();
}

Result<FfmpegSetupProgress> get_ffmpeg_windows_setup_progress(const app_state::AppState& state) {
    return state.runtime_setup().get_ffmpeg_windows_setup_progress();
}

Status start_ffmpeg_windows_bundle_install(const app_state::AppState& state) {
    return state.runtime_setup().start_ffmpeg_windows_bundle_install();
}

Result<RuntimeStatus> get_runtime_status(const app_state::AppState& state) { return state.runtime()->refresh_status(); }

Result<RuntimeStatus> retry_runtime_start(const app_state::AppState& state) {
    // The retry is spawned before the status is read, so the answer may still show the runtime as
    // it was before the retry took effect.
    infra::runtime::spawn_retry(state.runtime());
    return state.runtime()->refresh_status();
}

Result<RuntimeLogsSnapshot> get_runtime_logs(const app_state::AppState& state) {
    // The runtime's own logs and the path of the application log go into one snapshot.
    return infra::runtime::logs_snapshot(*state.runtime(), infra::config::app_log_path());
}

Result<std::vector<RuntimeEvent>> get_runtime_events(const app_state::AppState& state) {
    return state.get_runtime_events();
}

Result<RuntimeStatus> refresh_runtime_env_configs(const app_state::AppState& state) {
    // As with a retry, the status that follows does not wait for the refresh.
    state.runtime_setup().spawn_runtime_env_refresh();
    return state.runtime()->refresh_status();
}

}  // namespace vantro::api::runtime
