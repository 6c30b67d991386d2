/*
 * Streams a remote file over HTTP into a staged file and tries again after a failure.
 * download_with_retry runs the loop, and download_once makes a fresh staged file and request on
 * each pass, so bytes of a broken transfer do not mix with those of the next. One stop token
 * reaches both the request and the pause between attempts. On success the caller owns the staged
 * file, which has not been given its final name here.
 */
#include "core/cloud_artifacts/artifact_download.h"

#include <fmt/format.h>

#include "infra/logging/logging.h"
#include "platform/owned_threads.h"

namespace vantro::core::cloud_artifacts {
namespace {

using namespace std::chrono_literals;
namespace http = infra::http;

const logging::Logger& artifact_download_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::core::cloud_artifacts");
    return logger;
}

// One attempt: the body in a staged file, or this attempt's error text.
Result<platform::StagedFile> download_once(const http::Client& client, const std::string& url,
                                           const std::filesystem::path& target, const std::stop_token& stop) {
    auto file = platform::StagedFile::create_beside(target);
    if (!file) return fail("failed to read download body: {}", file.message());
    http::BodySink sink = http::into_file(*file);
    http::Request request = http::Request::get(url);
    request.stop = stop;
    const http::Outcome outcome = client.send(request, sink);
    if (!outcome) {
        const http::Failure& failure = outcome.failure();
        switch (failure.kind) {
            case http::FailureKind::Body:
            case http::FailureKind::Sink:
            case http::FailureKind::Stopped: return fail("failed to read download body: {}", failure.text());
            case http::FailureKind::Builder:
            case http::FailureKind::Send:
            case http::FailureKind::Redirect: return fail("failed to download cloud result: {}", failure.text());
        }
    }
    // The sink is attached before the status is known, so an error page may sit in the staged
    // file; the file is handed out only after this check. The second return covers a non-success
    // status for which error_for_status reports no error.
    if (!outcome->is_success()) {
        if (auto status = outcome->error_for_status(); !status) return fail("download failed: {}", status.message());
        return fail("download failed: HTTP status {} for url ({})", http::status_with_reason(outcome->status),
                    outcome->url);
    }
    return std::move(file).value();
}

}  // namespace

http::ClientOptions download_client_options() {
    http::ClientOptions options;
    options.timeout = 300s;
    options.connect_timeout = 45s;
    options.user_agent = "quorvel-ai/1.0 (cloud-artifact-download)";
    options.keep_idle_connections = false;
    options.decompress = false;
    return options;
}

// Attempts count from 1: the shift gives 350, 700, 1400 and 2800 ms, 5250 ms in all. An attempt of
// 0 would shift by a negative count, which is undefined.
std::chrono::milliseconds retry_pause(int attempt) { return kFirstRetryPause * (1 << (attempt - 1)); }

Result<platform::StagedFile> download_with_retry(const http::Client& client, const std::string& url,
                                                 const std::filesystem::path& target, const std::stop_token& stop) {
    for (int attempt = 1;; ++attempt) {
        auto downloaded = download_once(client, url, target, stop);
        // The loop has no condition of its own, so this return must end it at the last attempt. A
        // stop during the transfer returns that attempt's error without a warning.
        if (downloaded || attempt == kDownloadAttempts || stop.stop_requested()) return downloaded;
        const std::chrono::milliseconds pause = retry_pause(attempt);
        artifact_download_log()->warn("cloud artifact download attempt {}/{} failed (retry in {}ms): {}", attempt, kDownloadAttempts,
                    pause.count(), downloaded.message());
        if (platform::sleep_unless_stopped(stop, pause)) return downloaded;
    }
}

}  // namespace vantro::core::cloud_artifacts
