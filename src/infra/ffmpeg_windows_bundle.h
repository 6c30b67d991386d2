// ffmpeg and ffprobe for the video features: installed on first use from the
// archive that ships with the application into `.local/ffmpeg-bin`, located
// for the rest of the system (the install folder, the executable's folder,
// then PATH), and reported in a progress record that the page polls.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "infra/db/settings_repository.h"
#include "infra/json/record.h"
#include "infra/runtime/process_manager.h"
#include "platform/owned_threads.h"
#include "platform/result.h"

namespace vantro::infra::ffmpeg_windows_bundle {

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

// The folders an installation works in; `local_folder` is the application's `.local`.
struct Folders {
    std::filesystem::path local_folder;
    std::filesystem::path install_dir() const { return local_folder / "ffmpeg-bin"; }
    std::filesystem::path staging_dir() const { return local_folder / "ffmpeg-bundle-staging"; }
    static Folders of_application();
};

std::optional<std::filesystem::path> tool_in_dir(std::string_view name, const std::filesystem::path& folder);
// ffmpeg lies in the install folder, beside the executable or on PATH.
bool is_ready(const Folders& folders);
Result<std::filesystem::path> resolve_tool(std::string_view name, const Folders& folders);
Result<runtime::process_manager::Command> ffmpeg_path(const Folders& folders = Folders::of_application());
Result<runtime::process_manager::Command> ffprobe_path(const Folders& folders = Folders::of_application());
Status probe_tools(const Folders& folders);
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

}  // namespace vantro::infra::ffmpeg_windows_bundle
