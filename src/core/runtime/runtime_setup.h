// The setup around the local runtime's manager: whether the runtime starts
// by itself, the cloud's runtime settings handed to its environment, and the
// first-run setup the page walks a new user through (skipping it, the bundle
// download, the ffmpeg install), whose progress records live here.
//
// Every background job starts on the thread set handed in, which its owner
// closes and waits for at exit; a job holds handles of the manager and the
// settings, never of its owner.
#pragma once

#include <memory>
#include <string_view>

#include "infra/config/app_config.h"
#include "infra/db/settings_repository.h"
#include "infra/ffmpeg/ffmpeg_bundle.h"
#include "infra/runtime/bundle_installer.h"
#include "infra/runtime/runtime_env_source.h"
#include "infra/runtime/runtime_manager.h"
#include "platform/owned_threads.h"
#include "platform/result.h"

namespace vantro::core::runtime {

namespace config = infra::config;
namespace db = infra::db;
namespace ffmpeg = infra::ffmpeg;
namespace bundle_installer = infra::runtime::bundle_installer;
using infra::runtime::RuntimeEnvSource;
using infra::runtime::RuntimeManager;

class RuntimeSetup {
public:
    // `threads` must outlive every job started here.
    RuntimeSetup(config::AppConfig config, db::SettingsRepository settings,
                 std::shared_ptr<const RuntimeEnvSource> env_source, std::shared_ptr<RuntimeManager> runtime,
                 platform::OwnedThreads& threads);
    RuntimeSetup(const RuntimeSetup&) = delete;
    RuntimeSetup& operator=(const RuntimeSetup&) = delete;

    // At start-up: decides whether the runtime starts by itself, then starts
    // its bootstrap (unless it must not start), its monitor and the
    // synchronisation of the cloud's runtime settings.
    void start_background_jobs() const;
    // Fetches the cloud's runtime settings again in the background, hands
    // them to the next start and retries the start unless it must not run.
    void spawn_runtime_env_refresh() const;

    Result<bundle_installer::RuntimeSetupState> get_runtime_setup_state() const;
    // Skipping stops a runtime that is not installed and keeps it from
    // starting; taking the skip back starts an installed one.
    Result<bundle_installer::RuntimeSetupState> set_runtime_setup_skipped(bool skipped) const;
    // The address comes from the cloud's settings, fetched once more when
    // none is known: "app_state_runtime_download_url_missing" without one.
    Status start_runtime_bundle_download() const;
    bundle_installer::RuntimeBundleProgress get_runtime_bundle_download_progress() const;
    ffmpeg::FfmpegSetupProgress get_ffmpeg_windows_setup_progress() const;
    Status start_ffmpeg_windows_bundle_install() const;

private:
    void start_job(std::string_view name, platform::OwnedThreads::Body body) const;
    void spawn_runtime_bootstrap() const;
    void shut_down_after_skip() const;

    config::AppConfig config_;
    db::SettingsRepository settings_;
    std::shared_ptr<const RuntimeEnvSource> env_source_;
    std::shared_ptr<RuntimeManager> runtime_;
    platform::OwnedThreads& threads_;
    std::shared_ptr<bundle_installer::SharedBundleProgress> bundle_progress_;
    std::shared_ptr<ffmpeg::SharedFfmpegProgress> ffmpeg_progress_;
};

}  // namespace vantro::core::runtime
