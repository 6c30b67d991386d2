// The cloud's reuse prompt of an asset: one multipart upload of the asset's
// image or video under the user's bearer token, answered with the prompt.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "infra/db/library_rows.h"
#include "infra/http/http_client.h"
#include "infra/json/record.h"
#include "platform/result.h"

namespace vantro::infra::cloud_api {

// How long one upload may take, answer included.
inline constexpr std::chrono::milliseconds kImagePromptTimeout = std::chrono::seconds(180);
inline constexpr std::chrono::milliseconds kVideoPromptTimeout = std::chrono::seconds(300);

// The reply: `prompt` is required; other keys are skipped.
struct AssetLibraryPromptResponse {
    std::string prompt;

    static const json::RecordDescriptor<AssetLibraryPromptResponse>& descriptor();
};

// POST "{base}/analysis/asset-library-image-prompt" (or "-video-prompt")
// with the part `media` (the whole file, its own name, its content type by
// the image or video rule), then `promptLanguage` when one is given and not
// blank, trimmed. A token with a control character is refused before the
// file is read; an unreadable file gives "failed to read image file: {}"
// (or video).
Result<http::Request> asset_library_prompt_request(std::string_view cloud_api_base_url, std::string_view access_token,
                                                   db::LibraryMediaType media_type,
                                                   const std::filesystem::path& file_path,
                                                   std::optional<std::string_view> prompt_language);

// The prompt of a reply that arrived whole: a status outside 200 to 299 is
// "cloud asset library prompt failed ({}): {}" with the first 1200
// characters of the body, a body that is not the reply record "failed to
// parse asset library prompt response: {}; body={}" with the first 240.
Result<std::string> read_asset_library_prompt_response(const http::Response& response);

// The prompt from the exchange's outcome: a body that could not be read
// whole is "failed to read asset library prompt response: {}", any other
// failure "failed to analyze asset library image: {}" (or video).
Result<std::string> asset_library_prompt_result(const http::Outcome& outcome, db::LibraryMediaType media_type);

}  // namespace vantro::infra::cloud_api
