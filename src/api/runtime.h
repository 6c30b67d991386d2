// Commands over the local runtime: its first-run setup (the bundle download,
// the video decoder), its status, restarts, logs and events.
#pragma once

#include <vector>

#include "api/binding.h"
#include "infra/ffmpeg/ffmpeg_bundle.h"
#include "infra/runtime/bundle_installer.h"
#include "infra/runtime/runtime_records.h"
#include "platform/result.h"

namespace vantro::api::runtime {

using infra::ffmpeg::FfmpegSetupProgress;
using infra::runtime::RuntimeEvent;
using infra::runtime::RuntimeLogsSnapshot;
using infra::runtime::RuntimeStatus;
using infra::runtime::bundle_installer::RuntimeBundleProgress;
using infra::runtime::bundle_installer::RuntimeSetupState;

Result<RuntimeSetupState> get_runtime_setup_state(const app_state::AppState& state);
// The name the page gives the argument is part of its type, so renaming it here changes what the
// page has to send.
Result<RuntimeSetupState> set_runtime_setup_skipped(const app_state::AppState& state, Named<"skipped", bool> skipped);
// Success says nothing about how far the download has come; that is read through
// get_runtime_bundle_download_progress.
Status start_runtime_bundle_download(const app_state::AppState& state);
Result<RuntimeBundleProgress> get_runtime_bundle_download_progress(const app_state::AppState& state);
Result<FfmpegSetupProgress> get_ffmpeg_windows_setup_progress(const app_state::AppState& state);
// Its progress is read through get_ffmpeg_windows_setup_progress.
Status start_ffmpeg_windows_bundle_install(const app_state::AppState& state);

// Refreshes the status on each call instead of returning the last one known.
Result<RuntimeStatus> get_runtime_status(const app_state::AppState& state);
Result<RuntimeStatus> retry_runtime_start(const app_state::AppState& state);
Result<RuntimeLogsSnapshot> get_runtime_logs(const app_state::AppState& state);
Result<std::vector<RuntimeEvent>> get_runtime_events(const app_state::AppState& state);
// Answers with the runtime's status, not with the settings; those are listed by
// list_runtime_env_configs among the product commands.
Result<RuntimeStatus> refresh_runtime_env_configs(const app_state::AppState& state);

}  // namespace vantro::api::runtime
