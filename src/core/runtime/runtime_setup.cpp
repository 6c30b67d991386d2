/*
 * Decides whether the local runtime starts by itself, feeds it environment overrides and carries
 * out the user's setup choices. The decision is kept in the manager's `autostart_suppressed` flag:
 * the start-up, the environment sync, the skip choice and the bundle download write it, and the
 * start-up and the environment refresh read it before they start the runtime. Slow work runs as
 * named jobs that capture copies of the shared handles instead of `this`. Job failures go to the
 * log, so callers learn of progress through the manager's status and the two progress records.
 */
#include "core/runtime/runtime_setup.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "infra/config/paths.h"
#include "infra/logging/logging.h"

namespace vantro::core::runtime {

// The runtime manager's own words: its states, steps and texts.
using namespace infra::runtime;

namespace {

const logging::Logger& runtime_setup_log() {
    // The target these lines have always been logged under, which readers of
    // the application log filter by.
    static const logging::Logger logger = logging::target("quorvel_ai_lib::app_state");
    return logger;
}

// A smaller configured interval, 0 included, is raised to this so that the monitor cannot spin:
// 250 becomes 1000, 5000 stays.
constexpr std::uint64_t kShortestMonitorIntervalMs = 1000;

void set_skipped_status(RuntimeManager& runtime) {
    runtime.set_status(RuntimeState::Skipped, BootstrapStep::NotInstalled, Health::Unhealthy, Management::Unmanaged,
                       std::string(kNotInstalledMessage));
}

// Autostart is suppressed only when the setup is skipped, by the stored setting or by the guide
// switch, and the runtime is not installed. An installed runtime therefore starts even after a
// skip. If a setting cannot be read, the flag keeps its earlier value and the failure is only
// logged.
void reconcile_runtime_autostart(const db::SettingsRepository& settings, const RuntimeEnvSource& env_source,
                                 RuntimeManager& runtime) {
    // The lambda gives TRY a Status to return into, as the function itself returns nothing.
    auto decided = [&]() -> Status {
        bool skipped = TRY(settings.get_runtime_setup_skipped());
        if (!skipped && !TRY(env_source.runtime_setup_skip_guide())) {
            runtime.autostart_suppressed.store(false);
            return ok();
        }
        if (bundle_installer::is_runtime_installed(runtime.config().runtime)) {
            runtime.autostart_suppressed.store(false);
            return ok();
        }
        runtime.autostart_suppressed.store(true);
        set_skipped_status(runtime);
        runtime_setup_log()->info(
            "runtime autostart suppressed: setup skipped or RUNTIME_SETUP_SKIP_GUIDE enabled and runtime is not installed");
        return ok();
    }();
    if (!decided) runtime_setup_log()->warn("failed to reconcile runtime autostart suppression: {}", decided.message());
}

Status sync_runtime_env(const db::SettingsRepository& settings, const RuntimeEnvSource& env_source,
                        RuntimeManager& runtime) {
    // The fetch comes first, and any failure up to the hand-over returns before the overrides are
    // replaced, so the manager keeps those it had.
    TRY(env_source.fetch_runtime_env_configs());
    auto overrides = TRY(env_source.cloud_env_overrides());
    // Package values are laid over the cloud's: for a name in both, the package's value wins.
    for (auto& [name, value] : TRY(env_source.package_runtime_env_overrides())) overrides[name] = std::move(value);
    TRY(runtime.set_env_overrides(std::move(overrides)));
    // Decided again after the fetch, because the guide switch is read from the same source.
    reconcile_runtime_autostart(settings, env_source, runtime);
    return ok();
}

// Checks at once, then after each pause. A failed check is logged and does not end the loop; only
// the manager's shutdown does, also in the middle of a pause.
void runtime_monitor(RuntimeManager& runtime, std::uint64_t interval_ms) {
    const auto interval = std::chrono::milliseconds(std::max(interval_ms, kShortestMonitorIntervalMs));
    while (!runtime.shutting_down()) {
        if (auto refreshed = runtime.refresh_status(); !refreshed)
            runtime_setup_log()->warn("runtime monitor status check failed: {}", refreshed.message());
        if (runtime.sleep_unless_shutting_down(interval)) break;
    }
}

}  // namespace

RuntimeSetup::RuntimeSetup(config::AppConfig config, db::SettingsRepository settings,
                           std::shared_ptr<const RuntimeEnvSource> env_source, std::shared_ptr<RuntimeManager> runtime,
                           platform::OwnedThreads& threads)
    : config_(std::move(config)),
      settings_(std::move(settings)),
      env_source_(std::move(env_source)),
      runtime_(std::move(runtime)),
      threads_(threads),
      bundle_progress_(std::make_shared<bundle_installer::SharedBundleProgress>()),
      ffmpeg_progress_(std::make_shared<ffmpeg::SharedFfmpegProgress>()) {}

// A job that cannot start, because the thread set is closed or the system gives no thread, is
// logged and dropped. Callers get no sign of it and must not count on the job running.
void RuntimeSetup::start_job(std::string_view name, platform::OwnedThreads::Body body) const {
    try {
        if (!threads_.start(name, std::move(body))) runtime_setup_log()->warn("{} not started: the application is shutting down", name);
    } catch (const std::system_error& error) {
        runtime_setup_log()->warn("{} not started: failed to spawn thread: {}", name, error.what());
    }
}

// The runtime's own shutdown ends the bootstrap and the monitor at their
// next step; the owner of the threads begins it before waiting for them.
void RuntimeSetup::start_background_jobs() const {
    // Must run before the flag is read on the next line, or the bootstrap would follow a decision
    // not yet made.
    reconcile_runtime_autostart(settings_, *env_source_, *runtime_);
    if (!runtime_->autostart_suppressed.load()) spawn_runtime_bootstrap();
    start_job("runtime-monitor", [runtime = runtime_, interval_ms = config_.runtime.monitor_interval_ms](std::stop_token) {
        runtime_monitor(*runtime, interval_ms);
    });
    // Unlike spawn_runtime_env_refresh, this job does not retry the start after the sync.
    start_job("runtime-env-sync", [settings = settings_, env_source = env_source_, runtime = runtime_](std::stop_token) {
        if (auto synced = sync_runtime_env(settings, *env_source, *runtime); !synced)
            runtime_setup_log()->warn("background runtime env sync failed: {}", synced.message());
    });
}

void RuntimeSetup::spawn_runtime_bootstrap() const {
    start_job("runtime-bootstrap", [runtime = runtime_](std::stop_token) {
        runtime_setup_log()->info("background: ComfyUI runtime bootstrap started");
        if (auto started = runtime->ensure_started(); !started)
            runtime_setup_log()->warn("background: ComfyUI runtime bootstrap failed: {}", started.message());
        else runtime_setup_log()->info("background: ComfyUI runtime bootstrap finished");
    });
}

void RuntimeSetup::spawn_runtime_env_refresh() const {
    start_job("runtime-env-refresh", [settings = settings_, env_source = env_source_, runtime = runtime_](std::stop_token) {
        if (auto synced = sync_runtime_env(settings, *env_source, *runtime); !synced)
            runtime_setup_log()->warn("background refresh runtime env failed: {}", synced.message());
        // Reached after a failed sync too: the start is then retried with the overrides the
        // manager already holds.
        if (!runtime->autostart_suppressed.load()) spawn_retry(runtime);
    });
}

Result<bundle_installer::RuntimeSetupState> RuntimeSetup::get_runtime_setup_state() const {
    // Fetches only when nothing is cached. A failed fetch is logged and the state is still
    // reported from what is known.
    if (!TRY(env_source_->has_cached_runtime_env_configs())) {
        if (auto fetched = env_source_->fetch_runtime_env_configs(); !fetched)
            runtime_setup_log()->warn("runtime setup: failed to sync runtime env configs: {}", fetched.message());
    }
    return bundle_installer::setup_state(config_.runtime, settings_, *env_source_, *bundle_progress_,
                                         ffmpeg::setup_report(*ffmpeg_progress_, ffmpeg::Folders::of_application()));
}

void RuntimeSetup::shut_down_after_skip() const {
    if (auto stopped = runtime_->shutdown(); !stopped)
        runtime_setup_log()->warn("failed to shut down runtime after skipping setup: {}", stopped.message());
}

// The choice is stored first, so a failed write changes nothing in the running manager. Skipping
// with an installed runtime leaves it running and autostart allowed.
Result<bundle_installer::RuntimeSetupState> RuntimeSetup::set_runtime_setup_skipped(bool skipped) const {
    TRY(settings_.set(db::settings_key::kRuntimeSetupSkipped, skipped ? "1" : "0"));
    const bool installed = bundle_installer::is_runtime_installed(config_.runtime);
    if (skipped && installed) {
        runtime_->autostart_suppressed.store(false);
    } else if (skipped) {
        // The shutdown goes first so that the skipped status is set after it and is not replaced
        // by what the shutdown reports.
        shut_down_after_skip();
        runtime_->autostart_suppressed.store(true);
        set_skipped_status(*runtime_);
    } else {
        runtime_->autostart_suppressed.store(false);
        // Without an installed runtime there is nothing to bootstrap; only the suppression is
        // lifted.
        if (installed) spawn_runtime_bootstrap();
    }
    return get_runtime_setup_state();
}

Status RuntimeSetup::start_runtime_bundle_download() const {
    // Asking for the download takes an earlier skip back. This and the cleared flag stand even
    // when no address is found below.
    TRY(settings_.set(db::settings_key::kRuntimeSetupSkipped, "0"));
    runtime_->autostart_suppressed.store(false);
    auto url = TRY(env_source_->runtime_bundle_download_url());
    if (!url) {
        // One fetch is tried when no address is known; if it fails, its own error is returned, not
        // the missing-address text.
        TRY(env_source_->fetch_runtime_env_configs());
        url = TRY(env_source_->runtime_bundle_download_url());
        if (!url) return fail("app_state_runtime_download_url_missing");
    }
    // Read after the possible fetch, so that the digest is as fresh as the address.
    auto digest = TRY(env_source_->runtime_bundle_sha256());
    return bundle_installer::start_download(config_, bundle_progress_, {*url, std::move(digest)},
                                            config::app_root() / ".local", threads_);
}

bundle_installer::RuntimeBundleProgress RuntimeSetup::get_runtime_bundle_download_progress() const {
    return bundle_progress_->snapshot();
}

ffmpeg::FfmpegSetupProgress RuntimeSetup::get_ffmpeg_windows_setup_progress() const {
    return ffmpeg_progress_->snapshot();
}

Status RuntimeSetup::start_ffmpeg_windows_bundle_install() const {
    return ffmpeg::start_install(settings_, ffmpeg_progress_, threads_);
}

}  // namespace vantro::core::runtime
