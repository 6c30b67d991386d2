// The first-run download and installation of the runtime bundle: one
// archive (ZIP or 7z) fetched from the address of the cloud's runtime
// settings, streamed to a `.part` file and checked against its digest when
// one is given, extracted into a staging folder, installed through the
// bootstrap, and reported step by step in a progress record the page polls.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "infra/config/app_config.h"
#include "infra/db/settings_repository.h"
#include "infra/json/record.h"
#include "infra/runtime/runtime_env_source.h"
#include "platform/owned_threads.h"
#include "platform/result.h"

namespace vantro::infra::runtime::bundle_installer {

inline constexpr std::string_view kPlatform = "linux-x86_64";

struct RuntimeBundleProgress {
    std::string phase = "idle";  // idle, downloading, extracting, installing, completed, failed
    std::optional<double> percent;
    std::string message;
    std::optional<std::string> error;

    bool operator==(const RuntimeBundleProgress&) const = default;
    static const json::RecordDescriptor<RuntimeBundleProgress>& descriptor();
};

struct SharedBundleProgress {
    mutable std::mutex mutex;
    RuntimeBundleProgress value;

    RuntimeBundleProgress snapshot() const {
        std::lock_guard lock(mutex);
        return value;
    }
};

struct RuntimeSetupState {
    bool needs_prompt = false;
    bool skipped = false;
    bool installed = false;
    std::optional<std::string> download_url;
    std::string platform;
    bool download_in_progress = false;
    bool ffmpeg_ready = false;
    bool ffmpeg_setup_in_progress = false;
    std::optional<std::string> ffmpeg_setup_message;
    std::optional<std::string> ffmpeg_setup_error;

    bool operator==(const RuntimeSetupState&) const = default;
    static const json::RecordDescriptor<RuntimeSetupState>& descriptor();
};

// The video tools' side of the setup answer, as their own installer reports it.
struct VideoToolsSetup {
    bool ready = false;
    bool in_progress = false;
    std::optional<std::string> message;
    std::optional<std::string> error;
};

struct BundleSource {
    std::string url;
    std::optional<std::string> sha256;  // hexadecimal, when the cloud gives one
};

// Where a download works; `local_folder` is the application's `.local`.
struct BundlePaths {
    std::filesystem::path local_folder;
    std::string kind;  // "zip" or "7z"
    std::filesystem::path archive() const { return local_folder / ("runtime-bundle-download." + kind); }
    std::filesystem::path partial() const { return local_folder / ("runtime-bundle-download." + kind + ".part"); }
    std::filesystem::path staging() const { return local_folder / "runtime-bundle-staging"; }
};

Status set_progress(SharedBundleProgress& progress, std::string phase, double percent, std::optional<std::string> error);

// Refused while a download runs; otherwise marks "downloading" and starts
// the download on a thread of `threads`, whose closing ends the transfer.
Status start_download(const config::AppConfig& config, std::shared_ptr<SharedBundleProgress> progress,
                      BundleSource source, std::filesystem::path local_folder, platform::OwnedThreads& threads);
// A stop requested through `stop` ends the transfer as a failure; the
// `.part` file is removed as after any other failed transfer.
Status run_download(const config::AppConfig& config, SharedBundleProgress& progress, const BundleSource& source,
                    const std::filesystem::path& local_folder, std::stop_token stop = {});

Status check_layout(const std::filesystem::path& folder, std::string_view env_name);
Result<std::vector<std::filesystem::path>> list_bundle_dirs(const std::filesystem::path& folder);
Result<std::filesystem::path> find_bundle_root(const std::filesystem::path& staging, const config::RuntimeConfig& runtime);
bool is_runtime_installed(const config::RuntimeConfig& runtime);
void cleanup(const std::filesystem::path& archive, const std::filesystem::path& staging);

Result<RuntimeSetupState> setup_state(const config::RuntimeConfig& runtime, const db::SettingsRepository& settings,
                                      const RuntimeEnvSource& env_source, const SharedBundleProgress& bundle_progress,
                                      const VideoToolsSetup& video_tools);

}  // namespace vantro::infra::runtime::bundle_installer
