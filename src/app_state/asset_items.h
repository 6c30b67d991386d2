// The asset library's work that spans a row and its file: deleting an asset
// (with its file, when asked), marking its reuse prompt failed, and the
// background job that asks the cloud for the reuse prompt.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "infra/db/asset_library_repository.h"
#include "infra/http/http_client.h"
#include "platform/result.h"

namespace vantro::app_state {

class AppState;

enum class RemoveFile { No, Yes };

// Every check runs before anything is deleted, and the file goes before the
// rows, so a refusal or a failed removal leaves the asset as it was:
// "app_state_asset_not_found"; with the file asked for and present,
// "app_state_workspace_not_configured", "app_state_asset_file_outside_library"
// (the file, its folders resolved, does not lie in an asset library folder of
// the workspace, itself resolved), "app_state_delete_asset_file_failed:{}".
// The file's own name is never followed: a link is removed as a link. Then
// the asset's tag links go (a failure there is ignored) and its row.
Status delete_asset_library_item(const AppState& state, std::string_view asset_id, RemoveFile remove_file);

// The prompt marked failed with `error`, at the current time.
Status mark_asset_prompt_failed(const AppState& state, std::string_view asset_id, std::string_view error);

// What one reuse prompt job needs; it holds no handle of the state itself.
struct AssetPromptJob {
    infra::db::AssetLibraryRepository assets;
    const infra::http::Client* http = nullptr;
    std::string cloud_api_base_url;
    std::string access_token;  // trimmed, not blank; never logged or stored
    std::string asset_id;
    std::optional<std::string> prompt_language;
};

// Reads the row (none: nothing happens), marks it generating, uploads its
// file and marks it success with the prompt or failed with the text of
// what went wrong ("app_state_asset_file_missing" without a request when
// the file is gone). A stop while the upload runs abandons the job and the
// row stays generating. Database failures are logged, nothing else.
void run_asset_reuse_prompt(const AssetPromptJob& job, const std::stop_token& stop);

// Starts `run_asset_reuse_prompt` on the state's thread set and returns at once.
void start_asset_reuse_prompt(const AppState& state, std::string access_token, std::string asset_id,
                              std::optional<std::string> prompt_language);

}  // namespace vantro::app_state
