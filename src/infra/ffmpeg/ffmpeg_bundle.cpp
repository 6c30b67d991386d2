/*
 * Puts ffmpeg and ffprobe into the install folder from an archive and reports how far that has
 * come. start_install marks the shared progress "extracting" and starts a thread; there
 * run_install unpacks into the staging folder, copies the tools over, probes them and stores the
 * ready setting, after which the thread writes the outcome to the progress. install_now and
 * ensure_tools do the same unpacking on the caller's thread and touch neither progress nor
 * setting. The progress is shared between threads and is written under its mutex.
 */
#include "infra/ffmpeg/ffmpeg_bundle.h"

#include <system_error>

#include "infra/logging/logging.h"
#include "infra/runtime/archive.h"
#include "platform/executable_path.h"
#include "platform/os_error.h"
#include "platform/staged_file.h"

#ifndef VANTRO_SOURCE_DIR
// With this fallback the last archive candidate is relative to the working directory.
#define VANTRO_SOURCE_DIR "."
#endif

namespace vantro::infra::ffmpeg {
namespace fs = std::filesystem;

namespace {

const logging::Logger& ffmpeg_bundle_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::infra::ffmpeg_windows_bundle");
    return logger;
}

// Leftovers of an earlier extraction must go first, or find_bin_dir could pick up an old ffmpeg.
// If the existence test itself fails it reads as absent, and creating the folder then reports the
// trouble.
Status reset_staging(const fs::path& staging) {
    std::error_code error;
    if (fs::exists(staging, error)) {
        fs::remove_all(staging, error);
        if (error) return fail("无法清理临时目录 {}: {}", staging.string(), platform::os_error_text(error));
    }
    fs::create_directories(staging, error);
    if (error) return fail("无法创建临时目录 {}: {}", staging.string(), platform::os_error_text(error));
    return ok();
}

// The migrated files come first and the archive's files are copied over them, so where both have a
// name the archive's version stays.
Status extract_and_copy(const Folders& folders, const fs::path& archive) {
    TRY(migrate_legacy_install(folders.install_dir()));
    TRY(reset_staging(folders.staging_dir()));
    TRY(runtime::archive::run_7zz(archive, folders.staging_dir()));
    fs::path bin = TRY(find_bin_dir(folders.staging_dir()));
    return copy_files(bin, folders.install_dir());
}

void install_thread_main(db::SettingsRepository settings, std::shared_ptr<SharedFfmpegProgress> progress, Folders folders,
                         std::optional<fs::path> archive) {
    // Runs without the mutex, so the progress can be read during a long extraction; the lock is
    // taken just to store the outcome.
    auto outcome = run_install(settings, folders, archive);
    std::lock_guard lock(progress->mutex);
    if (outcome) progress->value = {"completed", "", std::nullopt};
    else progress->value = {"failed", "视频解码器安装失败", outcome.message()};
}

}  // namespace

const json::RecordDescriptor<FfmpegSetupProgress>& FfmpegSetupProgress::descriptor() {
    static const json::RecordDescriptor<FfmpegSetupProgress> d{
        "FfmpegSetupProgress",
        {
            json::field("phase", &FfmpegSetupProgress::phase),
            json::field("message", &FfmpegSetupProgress::message),
            json::field("error", &FfmpegSetupProgress::error, json::Presence::Optional),
        }};
    return d;
}

Result<fs::path> find_builtin_archive() {
    std::vector<fs::path> candidates;
    if (auto executable = platform::executable_path()) {
        std::error_code error;
        // Resolves links, so a program started through a link still finds the resources beside the
        // real file.
        fs::path canonical = fs::canonical(*executable, error);
        if (error) canonical = *executable;
        candidates.push_back(canonical.parent_path() / "resources" / kArchiveResource);
        candidates.push_back(canonical.parent_path() / kArchiveResource);
    }
    candidates.push_back(fs::path(VANTRO_SOURCE_DIR) / kArchiveResource);
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return candidate;
    }
    return fail("未找到内置视频解码器压缩包（{}）。请重新安装应用或联系技术支持。", kArchiveResource);
}

Status migrate_legacy_install(const fs::path& install_dir) {
    if (tool_in_dir("ffmpeg", install_dir)) return ok();
    auto folder = executable_folder();
    if (!folder) return ok();
    std::error_code error;
    // A missing install folder makes this false with an error set, which rightly leads on to the
    // copy.
    if (fs::equivalent(*folder, install_dir, error)) return ok();
    if (!tool_in_dir("ffmpeg", *folder)) return ok();
    TRY(copy_files(*folder, install_dir));
    ffmpeg_bundle_log()->info("已从旧版安装目录迁移 ffmpeg 到 {}", install_dir.string());
    return ok();
}

// Looks in the top folder and its "bin", no deeper: an archive that unpacks to "name/bin/ffmpeg"
// fails here.
Result<fs::path> find_bin_dir(const fs::path& extraction_dir) {
    if (tool_in_dir("ffmpeg", extraction_dir)) return extraction_dir;
    if (tool_in_dir("ffmpeg", extraction_dir / "bin")) return extraction_dir / "bin";
    return fail("压缩包内未找到 ffmpeg（已解压到 {}）", extraction_dir.string());
}

// Takes the files directly in `source`, not its subfolders. Files are replaced one by one, so a
// failure midway leaves the earlier ones already replaced.
Status copy_files(const fs::path& source, const fs::path& install_dir) {
    std::error_code error;
    fs::create_directories(install_dir, error);
    if (error) return fail("无法创建安装目录 {}: {}", install_dir.string(), platform::os_error_text(error));
    fs::directory_iterator entries(source, error);
    if (error) return fail("无法读取解压目录 {}: {}", source.string(), platform::os_error_text(error));
    std::size_t copied = 0;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) return Error{platform::os_error_text(error)};
        // is_regular_file follows links, so links need their own test. An entry whose type can't
        // be read is skipped too.
        if (!entries->is_regular_file(error) || entries->is_symlink(error)) continue;
        const fs::path target = install_dir / entries->path().filename();
        // Beside the target and renamed: an ffmpeg that runs keeps its file.
        if (auto placed = platform::copy_file_replacing(entries->path(), target); !placed)
            return fail("复制 {} -> {} 失败: {}", entries->path().string(), target.string(), placed.message());
        ++copied;
    }
    // A failed increment turns the iterator into the end, so the loop stops as if finished; this
    // tells a broken read from a complete one.
    if (error) return Error{platform::os_error_text(error)};
    if (copied == 0) return fail("压缩包解压后没有可复制的文件。");
    return ok();
}

Status install_now(const Folders& folders, const std::optional<fs::path>& archive) {
    if (probe_tools(folders)) return ok();
    fs::path source = archive ? *archive : TRY(find_builtin_archive());
    TRY(extract_and_copy(folders, source));
    TRY(probe_tools(folders));
    ffmpeg_bundle_log()->info("ffmpeg 包已安装到 {}", folders.install_dir().string());
    return ok();
}

// The setting is stored after both checks pass. If storing it fails the install counts as failed
// though the tools are in place; the next run then takes the short path and just stores the
// setting.
Status run_install(const db::SettingsRepository& settings, const Folders& folders, const std::optional<fs::path>& archive) {
    if (is_ready(folders) && probe_tools(folders)) {
        TRY(settings.set(db::settings_key::kFfmpegWindowsBundleReady, "1"));
        return ok();
    }
    fs::path source = archive ? *archive : TRY(find_builtin_archive());
    TRY(extract_and_copy(folders, source));
    if (!is_ready(folders)) return fail("视频解码器解压完成，但未找到 ffmpeg / ffprobe。");
    TRY(probe_tools(folders));
    TRY(settings.set(db::settings_key::kFfmpegWindowsBundleReady, "1"));
    ffmpeg_bundle_log()->info("ffmpeg 包已安装到 {}", folders.install_dir().string());
    return ok();
}

Status start_install(const db::SettingsRepository& settings, std::shared_ptr<SharedFfmpegProgress> progress,
                     platform::OwnedThreads& threads, const Folders& folders, const std::optional<fs::path>& archive) {
    // The phase test and the change to "extracting" share one hold of the lock, so of two
    // simultaneous callers one starts a thread and the other returns success.
    std::unique_lock lock(progress->mutex);
    if (progress->value.phase == "extracting") return ok();
    if (is_ready(folders) && probe_tools(folders)) {
        progress->value = {"completed", "", std::nullopt};
        return ok();
    }
    FfmpegSetupProgress before = progress->value;
    progress->value = {"extracting", "正在安装视频解码器…", std::nullopt};
    // Released before the start because `refused` locks the same mutex on this thread.
    lock.unlock();
    // Left at "extracting", every later start would be refused for good.
    auto refused = [&](std::string_view reason) {
        std::lock_guard restore(progress->mutex);
        progress->value = before;
        return fail("failed to spawn ffmpeg install thread: {}", reason);
    };
    try {
        // Captures copies, since the caller's references may be gone while the thread runs.
        bool started = threads.start("ffmpeg-windows-bundle", [settings, progress, folders, archive](std::stop_token) {
            install_thread_main(settings, progress, folders, archive);
        });
        if (!started) return refused("the application is shutting down");
    } catch (const std::system_error& error) {
        // The standard library throws this when the system can't create a thread; the caller gets
        // it as an ordinary failure.
        return refused(error.what());
    }
    return ok();
}

Status ensure_tools(const Folders& folders) {
    if (probe_tools(folders)) return ok();
    TRY(install_now(folders));
    return probe_tools(folders);
}

// Either check is enough for `ready`, while run_install wants both before it skips the work.
// Phase, message and error come from one snapshot, so they belong together; `ready` is found
// separately and can be true beside a "failed" error.
runtime::bundle_installer::VideoToolsSetup setup_report(const SharedFfmpegProgress& progress, const Folders& folders) {
    runtime::bundle_installer::VideoToolsSetup report;
    report.ready = probe_tools(folders) || is_ready(folders);
    auto snapshot = progress.snapshot();
    report.in_progress = snapshot.phase == "extracting";
    if (!snapshot.message.empty()) report.message = snapshot.message;
    if (snapshot.phase == "failed") report.error = snapshot.error;
    return report;
}

}  // namespace vantro::infra::ffmpeg
