/*
 * Deletes an asset together with its file and runs the background upload that turns an asset's
 * file into a reuse prompt. Deletion reads the row, removes the file when asked, then drops the
 * tag links and the row. The prompt work is packed into a job that owns copies of its texts and
 * its repository handle, and the job runs on another thread. From there the row carries the
 * progress: it is marked generating before the upload and success or failed after it, while
 * database errors only reach the log.
 */
#include "app_state/asset_items.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "app_state/app_state.h"
#include "infra/cloud_api/asset_library_prompt.h"
#include "infra/logging/logging.h"
#include "platform/clock.h"
#include "platform/os_error.h"
#include "platform/utf8.h"
#include "products/library_names.h"

namespace vantro::app_state {
namespace {

namespace fs = std::filesystem;

const logging::Logger& asset_library_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::api::asset_library");
    return logger;
}

// Fails unless placement is exactly Inside. An unset workspace root is an error here, since there
// is then no library to compare the file with.
Status check_in_asset_library(const AppState& state, const fs::path& file) {
    auto root = TRY(state.settings().get_workspace_root());
    if (!root) return Error{"app_state_workspace_not_configured"};
    if (products::placement_in_library(fs::path(*root), products::LibraryKind::assets, file) !=
        platform::Placement::Inside)
        return Error{"app_state_asset_file_outside_library"};
    return ok();
}

// A blank path, a missing file or something that is not a regular file counts as nothing to
// remove. That test comes before the library check, so an asset whose file is already gone can be
// deleted even when no workspace is configured.
Status remove_asset_file(const AppState& state, std::string_view stored_path) {
    const fs::path file(std::string(platform::trim_white_space(stored_path)));
    std::error_code error;
    if (file.empty() || !fs::is_regular_file(file, error)) return ok();
    TRY(check_in_asset_library(state, file));
    // ENOENT means the file vanished after the test above, which is the wanted end state.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return fail("app_state_delete_asset_file_failed:{}", platform::os_error_text(errno));
    return ok();
}

void report(const AssetPromptJob& job, const Status& status) {
    if (!status) asset_library_log()->warn("asset library prompt generation failed for {}: {}", job.asset_id, status.message());
}

// The prompt, or the text the row records; none when a stop cut the upload off.
std::optional<Result<std::string>> request_prompt(const AssetPromptJob& job, const infra::db::AssetLibraryItem& item,
                                                  const std::stop_token& stop) {
    const fs::path file(std::string(platform::trim_white_space(item.file_path)));
    std::error_code error;
    if (file.empty() || !fs::is_regular_file(file, error)) return Result<std::string>(Error{"app_state_asset_file_missing"});
    auto request = infra::cloud_api::asset_library_prompt_request(job.cloud_api_base_url, job.access_token,
                                                                   item.media_type, file, job.prompt_language);
    if (!request) return Result<std::string>(std::move(request).error());
    request->stop = stop;
    const auto outcome = job.http->send(*request);
    // A stop matters only when the send failed: a response that arrived before the stop took
    // effect is still turned into a result and recorded. A failure without a stop goes on to the
    // line below.
    if (!outcome && stop.stop_requested()) return std::nullopt;
    return infra::cloud_api::asset_library_prompt_result(outcome, item.media_type);
}

}  // namespace

Status delete_asset_library_item(const AppState& state, std::string_view asset_id, RemoveFile remove_file) {
    auto asset = TRY(state.asset_library().get(asset_id));
    if (!asset) return Error{"app_state_asset_not_found"};
    if (remove_file == RemoveFile::Yes) TRY(remove_asset_file(state, asset->file_path));
    // A link left behind names an asset that is gone; the page ignores it.
    (void)state.asset_library_tags().delete_asset_assignments(asset_id);
    return state.asset_library().remove(asset_id);
}

Status mark_asset_prompt_failed(const AppState& state, std::string_view asset_id, std::string_view error) {
    return state.asset_library().mark_prompt_failed(asset_id, error, platform::unix_millis());
}

void run_asset_reuse_prompt(const AssetPromptJob& job, const std::stop_token& stop) {
    auto item = job.assets.get(job.asset_id);
    if (!item) return report(job, std::move(item).error());
    // The row may have been deleted between queuing the job and running it.
    if (!*item) return;
    if (auto marked = job.assets.mark_prompt_generating(job.asset_id, platform::unix_millis()); !marked)
        return report(job, marked);
    auto prompt = request_prompt(job, **item, stop);
    // An empty optional means the upload was stopped, which is different from a failed Result,
    // whose text is written to the row below.
    if (!prompt) return;
    if (*prompt) return report(job, job.assets.mark_prompt_success(job.asset_id, **prompt, platform::unix_millis()));
    report(job, job.assets.mark_prompt_failed(job.asset_id, prompt->message(), platform::unix_millis()));
}

void start_asset_reuse_prompt(const AppState& state, std::string access_token, std::string asset_id,
                              std::optional<std::string> prompt_language) {
    // The HTTP client is held by pointer, so it has to outlive the job.
    AssetPromptJob job{state.asset_library(),        &state.http(),         state.config().cloud_api_base_url,
                       std::move(access_token),      std::move(asset_id),   std::move(prompt_language)};
    // Copied first, because the job is moved into the lambda and both warnings below still need
    // the id.
    const std::string id = job.asset_id;
    // A refused start returns false, while a thread that cannot be created throws. Either way the
    // row is untouched, as only the running job marks it generating.
    try {
        if (!state.start_background_job("asset-reuse-prompt", [job = std::move(job)](std::stop_token stop) {
                run_asset_reuse_prompt(job, stop);
            }))
            asset_library_log()->warn("asset library prompt generation not started for {}: the application is shutting down", id);
    } catch (const std::system_error& error) {
        asset_library_log()->warn("asset library prompt generation not started for {}: {}", id, error.what());
    }
}

}  // namespace vantro::app_state
