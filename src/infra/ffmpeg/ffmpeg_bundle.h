// ffmpeg and ffprobe for the video features: installed on first use from the
// archive that ships with the application into `.local/ffmpeg-bin`, and
// reported in a progress record that the page polls.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "infra/db/settings_repository.h"
#include "infra/ffmpeg/ffmpeg_tools.h"
#include "infra/json/record.h"
#include "infra/runtime/bundle_installer.h"
#include "platform/owned_threads.h"
#include "platform/result.h"

namespace vantro::infra::ffmpeg {

inline constexpr std::string_view kArchiveResource = "binaries/ffmpeg-x86_64-unknown-linux-gnu.7z";

struct FfmpegSetupProgress {
    std::string phase;  // "", "extracting", "completed", "failed"
    std::string message;
    std::optional<std::string> error;

    bool operator==(const FfmpegSetupProgress&) const = default;
    static const json::RecordDescriptor<FfmpegSetupProgress>& descriptor();
};

struct SharedFfmpegProgress {
    mutable std::mutex mutex;
    FfmpegSetupProgress value;

    FfmpegSetupProgress snapshot() const {
        std::lock_guard lock(mutex);
        return value;
    }
};

Result<std::filesystem::path> find_builtin_archive();
Status migrate_legacy_install(const std::filesystem::path& install_dir);
Result<std::filesystem::path> find_bin_dir(const std::filesystem::path& extraction_dir);
Status copy_files(const std::filesystem::path& source, const std::filesystem::path& install_dir);

// Installs from `archive` (or the built-in one) without touching the record or the setting.
Status install_now(const Folders& folders, const std::optional<std::filesystem::path>& archive = std::nullopt);
Status run_install(const db::SettingsRepository& settings, const Folders& folders,
                   const std::optional<std::filesystem::path>& archive = std::nullopt);
// The install runs on a thread of `threads`.
Status start_install(const db::SettingsRepository& settings, std::shared_ptr<SharedFfmpegProgress> progress,
                     platform::OwnedThreads& threads, const Folders& folders = Folders::of_application(),
                     const std::optional<std::filesystem::path>& archive = std::nullopt);
// Before a media job: the tools answer, or are installed now.
Status ensure_tools(const Folders& folders = Folders::of_application());

// The video tools' part of the runtime setup answer.
runtime::bundle_installer::VideoToolsSetup setup_report(const SharedFfmpegProgress& progress, const Folders& folders);

}  // namespace vantro::infra::ffmpeg
