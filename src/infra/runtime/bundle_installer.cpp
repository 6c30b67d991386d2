/*
 * Takes a runtime bundle from a URL to an installed runtime and reports how far that has got.
 * `start_download` claims the shared progress record and runs `run_download` on an owned thread:
 * transfer, extraction, root search, installation, pip setup, cleanup, in that order, where the
 * first step to return an error ends the run. The steps write their phase through `set_progress`,
 * but a failure enters the record in `download_thread_main`, so a direct caller of `run_download`
 * gets it as the returned status alone. `setup_state` reads a snapshot of the same record.
 */
#include "infra/runtime/bundle_installer.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "infra/config/paths.h"
#include "infra/http/http_client.h"
#include "infra/logging/logging.h"
#include "infra/pip_mirror.h"
#include "infra/runtime/archive.h"
#include "infra/runtime/bootstrap.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/runtime_interpreter.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace vantro::infra::runtime::bundle_installer {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const logging::Logger& bundle_installer_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::infra::runtime::bundle_installer");
    return logger;
}

constexpr std::string_view kWrapperPrefix = "quorvel-runtime-";
// `deep_search` looks at the direct children of the staging folder at depth 0 and stops at depth
// 4, so staging/a/b/c/d is the deepest candidate.
constexpr int kDeepSearchLimit = 4;
// A bundle is large and a slow line may take hours over it: what ends a
// download is a server that sends nothing for this long.
constexpr auto kDownloadStallLimit = std::chrono::seconds(120);

// `start_download` refuses a new run in these phases and `setup_state` reports them as a running
// download. A new working phase belongs here too, or a second run could start on the same staging
// folder.
bool in_progress(std::string_view phase) {
    return phase == "downloading" || phase == "extracting" || phase == "installing";
}

bool never_candidate(const std::string& name) {
    return name == ".git" || name == ".github" || name == "__MACOSX" || name == ".DS_Store";
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t index = 0; index < size; ++index) {
        text += digits[bytes[index] >> 4];
        text += digits[bytes[index] & 0xF];
    }
    return text;
}

// None when the digest is absent or blank, and the archive is then not compared; an error when it
// is not 64 hexadecimal digits; otherwise the digest trimmed and in lower case, the form `hex`
// produces. Called before the request is sent, so a malformed digest costs no transfer.
Result<std::optional<std::string>> expected_digest(const BundleSource& source) {
    if (!source.sha256) return std::optional<std::string>{};
    std::string digest = platform::to_lower_ascii(platform::trim_white_space(*source.sha256));
    if (digest.empty()) return std::optional<std::string>{};
    bool well_formed = digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!well_formed) return fail("runtime_bundle_sha256_invalid:{}", *source.sha256);
    return std::optional<std::string>{digest};
}

// Depth-first and in name order: with a/x and b, the order is a, a/x, b, so a deeper match under
// an earlier name beats a shallower one under a later name. An unreadable folder ends the whole
// search with an error.
Result<std::optional<fs::path>> deep_search(const fs::path& folder, const config::RuntimeConfig& runtime, int depth) {
    if (depth >= kDeepSearchLimit) return std::optional<fs::path>{};
    for (const auto& child : TRY(list_bundle_dirs(folder))) {
        if (check_layout(child, runtime.env_name)) return std::optional<fs::path>{child};
        auto found = TRY(deep_search(child, runtime, depth + 1));
        if (found) return found;
    }
    return std::optional<fs::path>{};
}

Status layout_invalid(const fs::path& folder, std::string_view env_name) {
    bundle_installer_log()->error("runtime bundle layout invalid: missing python {} or comfyui main {}",
                 platform::runtime_interpreter_path(folder, env_name).string(), (folder / "comfyui" / "main.py").string());
    return fail("runtime_bundle_layout_invalid");
}

// `write` may take fewer bytes than asked: if it takes 6 of a 10-byte chunk, the loop offers the
// remaining 4. A call interrupted by a signal is repeated with the same bytes.
Status write_chunk(int fd, std::string_view chunk) {
    while (!chunk.empty()) {
        ssize_t written = ::write(fd, chunk.data(), chunk.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail("runtime_bundle_write_failed:{}", platform::os_error_text(errno));
        }
        chunk.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok();
}

// Streams the body into the `.part` file while hashing it; the archive gets
// its final name only once it is whole and, when a digest is given, matches.
Status download_archive(SharedBundleProgress& progress, const BundleSource& source, const BundlePaths& paths,
                        std::stop_token stop) {
    const auto digest = TRY(expected_digest(source));
    platform::UniqueFd file;
    std::optional<std::uint64_t> stated;
    std::uint64_t received = 0;
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);

    http::BodySink sink;
    sink.on_start = [&](std::optional<std::uint64_t> length) -> Status {
        // O_TRUNC drops what an earlier run may have left in the `.part` file; the transfer starts
        // at the first byte, which the running hash relies on.
        file.reset(::open(paths.partial().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!file) return fail("failed to create archive file {}: {}", paths.partial().string(), platform::os_error_text(errno));
        stated = length;
        return ok();
    };
    sink.on_piece = [&](std::string_view chunk) -> Status {
        TRY(write_chunk(file.get(), chunk));
        crypto_hash_sha256_update(&hash, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
        received += chunk.size();
        if (stated && *stated > 0) {
            // Held at 99 until the archive is flushed, checked and renamed: 50 of 200 bytes gives
            // 25, all 200 still give 99, and `run_download` sets 100 with the next phase. A stated
            // length of 0 would divide by zero.
            double percent = std::min(99.0, static_cast<double>(received) * 100.0 / static_cast<double>(*stated));
            TRY(set_progress(progress, "downloading", percent, std::nullopt));
        }
        return ok();
    };

    http::ClientOptions options;
    options.stall_timeout = kDownloadStallLimit;
    const http::Client client(options);
    http::Request request;
    request.url = source.url;
    request.plain_http = http::PlainHttp::LoopbackOnly;
    request.stop = std::move(stop);
    auto outcome = client.send(request, sink);
    if (!outcome) {
        const auto& failure = outcome.failure();
        // A 404 whose body breaks off is reported as the 404, whereas a 200 that breaks off is
        // reported as a broken transfer. Status 0 is no HTTP status and does not count as one.
        const bool error_status = failure.status != 0 && (failure.status < 200 || failure.status > 299);
        switch (failure.kind) {
            case http::FailureKind::Sink: return Error{failure.detail};
            case http::FailureKind::Body:
                if (error_status) return fail("runtime_bundle_download_http:{}", http::status_with_reason(failure.status));
                if (stated) return fail("下载中断: {}", failure.detail);
                return fail("runtime_bundle_download_failed:{}", failure.detail);
            default: return fail("runtime_bundle_download_failed:{}", failure.detail);
        }
    }
    if (!outcome->is_success()) return fail("runtime_bundle_download_http:{}", http::status_with_reason(outcome->status));
    if (stated && received != *stated) return fail("下载中断: received {} of {} bytes", received, *stated);
    // Flushed before the rename, so that after a power loss the final name does not stand for
    // contents that never reached the disk.
    if (::fsync(file.get()) != 0) return fail("runtime_bundle_write_failed:{}", platform::os_error_text(errno));
    // `release` gives up ownership first, so `file` does not close the descriptor a second time;
    // closing by hand lets a late write error be seen.
    if (::close(file.release()) != 0) return fail("runtime_bundle_write_failed:{}", platform::os_error_text(errno));

    unsigned char sum[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&hash, sum);
    const std::string actual = hex(sum, sizeof sum);
    if (digest && *digest != actual) return fail("runtime_bundle_sha256_mismatch:expected {} actual {}", *digest, actual);

    std::error_code error;
    fs::rename(paths.partial(), paths.archive(), error);
    if (error) return fail("runtime_bundle_write_failed:{}", platform::os_error_text(error));
    return ok();
}

// A thread has no caller to return a status to, so a failure goes to the log and the shared
// record. `percent` keeps its last value, and since "failed" is not a phase in progress, a new
// start is accepted.
void download_thread_main(const config::AppConfig& config, SharedBundleProgress& progress, const BundleSource& source,
                          const fs::path& local_folder, std::stop_token stop) {
    auto outcome = run_download(config, progress, source, local_folder, std::move(stop));
    if (outcome) return;
    bundle_installer_log()->warn("runtime bundle download failed: {}", outcome.message());
    std::lock_guard lock(progress.mutex);
    progress.value.phase = "failed";
    progress.value.message = "install_failed";
    progress.value.error = outcome.message();
}

}  // namespace

const json::RecordDescriptor<RuntimeBundleProgress>& RuntimeBundleProgress::descriptor() {
    static const json::RecordDescriptor<RuntimeBundleProgress> d{
        "RuntimeBundleProgress",
        {
            json::field("phase", &RuntimeBundleProgress::phase),
            json::field("percent", &RuntimeBundleProgress::percent, json::Presence::Optional),
            json::field("message", &RuntimeBundleProgress::message),
            json::field("error", &RuntimeBundleProgress::error, json::Presence::Optional),
        }};
    return d;
}

const json::RecordDescriptor<RuntimeSetupState>& RuntimeSetupState::descriptor() {
    static const json::RecordDescriptor<RuntimeSetupState> d{
        "RuntimeSetupState",
        {
            json::field("needsPrompt", &RuntimeSetupState::needs_prompt),
            json::field("skipped", &RuntimeSetupState::skipped),
            json::field("installed", &RuntimeSetupState::installed),
            json::field("downloadUrl", &RuntimeSetupState::download_url, json::Presence::Optional),
            json::field("platform", &RuntimeSetupState::platform),
            json::field("downloadInProgress", &RuntimeSetupState::download_in_progress),
            json::field("ffmpegReady", &RuntimeSetupState::ffmpeg_ready),
            json::field("ffmpegSetupInProgress", &RuntimeSetupState::ffmpeg_setup_in_progress),
            json::field("ffmpegSetupMessage", &RuntimeSetupState::ffmpeg_setup_message, json::Presence::Optional),
            json::field("ffmpegSetupError", &RuntimeSetupState::ffmpeg_setup_error, json::Presence::Optional),
        }};
    return d;
}

// The message repeats the phase and has to be copied before the next statement moves from it.
// Passing no error clears an earlier one. The result is ok in any case, so a TRY around this call
// does not end a run.
Status set_progress(SharedBundleProgress& progress, std::string phase, double percent, std::optional<std::string> error) {
    std::lock_guard lock(progress.mutex);
    progress.value.message = phase;
    progress.value.phase = std::move(phase);
    progress.value.percent = percent;
    progress.value.error = std::move(error);
    return ok();
}

Status start_download(const config::AppConfig& config, std::shared_ptr<SharedBundleProgress> progress,
                      BundleSource source, fs::path local_folder, platform::OwnedThreads& threads) {
    RuntimeBundleProgress before;
    {
        // Check and claim share one lock, so of two simultaneous starts one is refused. The lock
        // ends with this block because `refused` and the new thread take the same mutex, which is
        // not recursive.
        std::lock_guard lock(progress->mutex);
        if (in_progress(progress->value.phase)) return fail("runtime_bundle_already_in_progress");
        before = progress->value;
        progress->value = {"downloading", 0.0, "connecting", std::nullopt};
    }
    // Left at "downloading", every later start would be refused for good.
    auto refused = [&](std::string_view reason) {
        std::lock_guard lock(progress->mutex);
        progress->value = before;
        return fail("failed to spawn runtime download thread: {}", reason);
    };
    try {
        // The lambda holds its own config, source and folder and shares ownership of the progress
        // record, so the thread does not depend on the caller's objects staying alive.
        bool started = threads.start("runtime-bundle-download",
                                     [config, progress, source = std::move(source),
                                      local_folder = std::move(local_folder)](std::stop_token stop) {
                                         download_thread_main(config, *progress, source, local_folder, std::move(stop));
                                     });
        if (!started) return refused("the application is shutting down");
    } catch (const std::system_error& error) {
        return refused(error.what());
    }
    return ok();
}

Status run_download(const config::AppConfig& config, SharedBundleProgress& progress, const BundleSource& source,
                    const fs::path& local_folder, std::stop_token stop) {
    std::error_code error;
    fs::create_directories(local_folder, error);
    if (error) return fail("failed to create .local dir: {}", platform::os_error_text(error));
    const BundlePaths paths{local_folder, archive::archive_kind(source.url)};
    // Staging must start empty: files left by a failed run would mix with the new bundle, and
    // `find_bundle_root` could pick an old folder.
    if (fs::exists(paths.staging(), error)) {
        fs::remove_all(paths.staging(), error);
        if (error) return fail("failed to reset staging dir: {}", platform::os_error_text(error));
    }
    fs::create_directories(paths.staging(), error);
    if (error) return fail("failed to create staging dir: {}", platform::os_error_text(error));
    TRY(set_progress(progress, "downloading", 0, std::nullopt));

    // The stop token goes no further than the transfer; once the archive is complete, a stop
    // request does not interrupt extraction or installation.
    auto downloaded = download_archive(progress, source, paths, std::move(stop));
    if (!downloaded) {
        // `download_archive` has closed the file by the time it returns. The outcome of the
        // removal is not looked at, so the transfer's own error is the one reported.
        fs::remove(paths.partial(), error);
        return downloaded;
    }
    if (paths.kind == "7z") TRY(archive::validate_7z_file(paths.archive()));
    TRY(set_progress(progress, "extracting", 100, std::nullopt));
    TRY(archive::extract_archive(paths.archive(), paths.staging()));
    fs::path root = TRY(find_bundle_root(paths.staging(), config.runtime));
    TRY(set_progress(progress, "installing", 100, std::nullopt));
    TRY(bootstrap::install_managed_runtime(config.runtime, root));
    TRY(pip_mirror::configure_runtime_pip(config.runtime, config.installer));
    // Reached on success alone. After a failed extraction or installation the archive and the
    // staging folder stay, and the next run empties the staging folder before use.
    cleanup(paths.archive(), paths.staging());
    TRY(set_progress(progress, "completed", 100, std::nullopt));
    return ok();
}

Status check_layout(const fs::path& folder, std::string_view env_name) {
    if (platform::is_regular_file_at(platform::runtime_interpreter_path(folder, env_name)) &&
        platform::is_regular_file_at(folder / "comfyui" / "main.py"))
        return ok();
    return layout_invalid(folder, env_name);
}

Result<std::vector<fs::path>> list_bundle_dirs(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return fail("无法读取解压目录 {}: {}", folder.string(), platform::os_error_text(error));
    std::vector<fs::path> folders;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) return fail("无法读取解压目录项 {}: {}", folder.string(), platform::os_error_text(error));
        // `symlink_status` does not follow links, so a link to a folder is skipped; the search can
        // neither leave the staging folder through one nor run in circles.
        if (entries->symlink_status(error).type() != fs::file_type::directory) continue;
        if (never_candidate(entries->path().filename().string())) continue;
        folders.push_back(entries->path());
    }
    // A failed `increment` turns the iterator into the end iterator and so leaves the loop, which
    // is why the error is looked at here.
    if (error) return fail("无法读取解压目录项 {}: {}", folder.string(), platform::os_error_text(error));
    // Directory order is unspecified; sorting makes the same bundle resolve to the same root from
    // one run to the next.
    std::sort(folders.begin(), folders.end());
    return folders;
}

// Tries the staging folder itself, then its children with the wrapper prefix, then its children of
// any name, then deeper levels. If both app/ and a prefixed folder are valid, the prefixed one
// wins although "app" sorts first; app/ is taken when no prefixed folder is valid.
Result<fs::path> find_bundle_root(const fs::path& staging, const config::RuntimeConfig& runtime) {
    if (check_layout(staging, runtime.env_name)) return staging;
    auto children = TRY(list_bundle_dirs(staging));
    if (children.empty()) return layout_invalid(staging, runtime.env_name).error();
    for (const auto& child : children) {
        if (!child.filename().string().starts_with(kWrapperPrefix)) continue;
        if (check_layout(child, runtime.env_name)) {
            bundle_installer_log()->info("runtime bundle root resolved at {} (platform wrapper dir)", child.string());
            return child;
        }
    }
    for (const auto& child : children) {
        if (check_layout(child, runtime.env_name)) {
            bundle_installer_log()->info("runtime bundle root resolved at {} (nested bundle dir)", child.string());
            return child;
        }
    }
    auto found = TRY(deep_search(staging, runtime, 0));
    if (!found) return layout_invalid(staging, runtime.env_name).error();
    bundle_installer_log()->info("runtime bundle root resolved at {} (deep search)", found->string());
    return *found;
}

// Judges by the presence of two files; neither the manifest nor a version is consulted.
bool is_runtime_installed(const config::RuntimeConfig& runtime) {
    return platform::is_regular_file_at(config::python_executable(runtime)) && platform::is_regular_file_at(config::comfyui_main_path(runtime));
}

// Failures become warnings and are not returned: `run_download` calls this after the installation,
// and leftover files must not turn a finished run into a failed one.
void cleanup(const fs::path& archive, const fs::path& staging) {
    std::error_code error;
    if (platform::is_regular_file_at(archive)) {
        fs::remove(archive, error);
        if (error) bundle_installer_log()->warn("failed to remove runtime bundle archive {}: {}", archive.string(), platform::os_error_text(error));
    }
    error.clear();
    if (fs::exists(staging, error)) {
        fs::remove_all(staging, error);
        if (error) bundle_installer_log()->warn("failed to remove runtime bundle staging dir {}: {}", staging.string(), platform::os_error_text(error));
    }
}

Result<RuntimeSetupState> setup_state(const config::RuntimeConfig& runtime, const db::SettingsRepository& settings,
                                      const RuntimeEnvSource& env_source, const SharedBundleProgress& bundle_progress,
                                      const VideoToolsSetup& video_tools) {
    const bool skip_guide = TRY(env_source.runtime_setup_skip_guide());
    const bool setup_skipped = TRY(settings.get_runtime_setup_skipped());
    RuntimeSetupState state;
    state.installed = is_runtime_installed(runtime);
    if (auto url = env_source.runtime_bundle_download_url()) state.download_url = *url;
    // All four conditions must hold. With a URL, nothing installed and the setup skipped in the
    // settings, `needs_prompt` is false and `skipped` true; without a URL there is nothing to
    // offer and so no prompt.
    state.needs_prompt = state.download_url.has_value() && !skip_guide && !setup_skipped && !state.installed;
    state.skipped = setup_skipped || skip_guide;
    state.platform = std::string(kPlatform);
    state.download_in_progress = in_progress(bundle_progress.snapshot().phase);
    state.ffmpeg_ready = video_tools.ready;
    state.ffmpeg_setup_in_progress = video_tools.in_progress;
    state.ffmpeg_setup_message = video_tools.message;
    state.ffmpeg_setup_error = video_tools.error;
    return state;
}

}  // namespace vantro::infra::runtime::bundle_installer
