// Fetching a cloud task's result files: a client of its own (long limits, its
// own user agent, no kept connections, bodies stored exactly as sent, no
// credentials) and five attempts with growing pauses. Each attempt streams
// into a staged file beside its target, so nothing half-written ever
// carries a final name and no body is held in memory.
#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>

#include "infra/http/http_client.h"
#include "platform/result.h"
#include "platform/staged_file.h"

namespace vantro::core::cloud_artifacts {

inline constexpr int kDownloadAttempts = 5;
inline constexpr std::chrono::milliseconds kFirstRetryPause{350};

// 300 s per request, 45 s to connect, "quorvel-ai/1.0 (cloud-artifact-download)".
infra::http::ClientOptions download_client_options();

// The pause after failed attempt `attempt` (1 to 4): 350 ms doubled each time.
std::chrono::milliseconds retry_pause(int attempt);

// GETs the address as given into a new staged file beside `target`: the
// file of the first attempt that succeeds, or the last attempt's error.
// Every failure is retried alike, each with a Warn line; a stop ends the
// pause and the attempts at once.
Result<platform::StagedFile> download_with_retry(const infra::http::Client& client, const std::string& url,
                                                 const std::filesystem::path& target, const std::stop_token& stop);

}  // namespace vantro::core::cloud_artifacts
