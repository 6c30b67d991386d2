/*
 * Builds the upload request for one library image or video and turns the outcome of the exchange
 * into the prompt or an error text. What differs between the two media types is kept in rules_for.
 * The caller sends the request and passes the outcome with the same media type to
 * asset_library_prompt_result, which hands a reply that arrived to
 * read_asset_library_prompt_response.
 */
#include "infra/cloud_api/asset_library_prompt.h"

#include "infra/cloud_api/content_types.h"
#include "platform/files.h"
#include "platform/utf8.h"

namespace vantro::infra::cloud_api {
namespace {

constexpr std::size_t kStatusBodyChars = 1200;
constexpr std::size_t kParseBodyChars = 240;

using db::LibraryMediaType;

struct MediaRules {
    std::string_view path;
    std::string_view fallback_file_name;
    std::string_view noun;
    std::chrono::milliseconds timeout;
    std::string (*mime_for_path)(std::string_view);
};

// Whatever is not Video gets the image rules, so a new media type would be uploaded as an image
// until it has its own branch here.
MediaRules rules_for(LibraryMediaType media_type) {
    if (media_type == LibraryMediaType::Video)
        return {"/analysis/asset-library-video-prompt", "ref.mp4", "video", kVideoPromptTimeout, &video_mime_for_path};
    return {"/analysis/asset-library-image-prompt", "image.png", "image", kImagePromptTimeout, &image_mime_for_path};
}

}  // namespace

const json::RecordDescriptor<AssetLibraryPromptResponse>& AssetLibraryPromptResponse::descriptor() {
    static const json::RecordDescriptor<AssetLibraryPromptResponse> d{
        "AssetLibraryPromptResponse", {json::field("prompt", &AssetLibraryPromptResponse::prompt)}};
    return d;
}

Result<http::Request> asset_library_prompt_request(std::string_view cloud_api_base_url, std::string_view access_token,
                                                   LibraryMediaType media_type, const std::filesystem::path& file_path,
                                                   std::optional<std::string_view> prompt_language) {
    TRY(check_access_token(access_token));
    const MediaRules rules = rules_for(media_type);
    // Holds the whole file in memory, unlike file_part in the analysis forms, which opens the file
    // and lets the rest stream.
    auto bytes = platform::read_whole_file(file_path);
    if (!bytes) return fail("failed to read {} file: {}", rules.noun, bytes.message());

    http::FormPart media;
    media.name = "media";
    const std::string own_name = file_path.filename().native();
    // The name is empty when the path ends in a separator, as in "shots/". The choice must be made
    // before the content type, which is derived from it.
    media.file_name = !own_name.empty() && platform::is_valid_utf8(own_name) ? own_name
                                                                             : std::string(rules.fallback_file_name);
    media.content_type = rules.mime_for_path(*media.file_name);
    media.content = std::move(bytes).value();

    http::Request request;
    request.method = http::Method::Post;
    request.url = std::string(http::trim_trailing_slashes(cloud_api_base_url)) + std::string(rules.path);
    request.bearer_token = std::string(access_token);
    request.form.push_back(std::move(media));
    // An absent language is treated as an empty one, so one test covers absent, empty and blank.
    const std::string_view language = platform::trim_white_space(prompt_language.value_or(""));
    if (!language.empty()) request.form.push_back({"promptLanguage", std::nullopt, "", std::string(language)});
    http::TimeLimits limits;
    limits.total = rules.timeout;
    request.limits = limits;
    return request;
}

Result<std::string> read_asset_library_prompt_response(const http::Response& response) {
    // Made valid UTF-8 first, as both error texts cut the body by characters and the JSON reader
    // takes the same text.
    const std::string body = platform::to_utf8_lossy(response.body);
    if (!response.is_success())
        return fail("cloud asset library prompt failed ({}): {}", response.status,
                    platform::first_characters(body, kStatusBodyChars));
    auto reply = json::read_text<AssetLibraryPromptResponse>(body);
    if (!reply)
        return fail("failed to parse asset library prompt response: {}; body={}", reply.message(),
                    platform::first_characters(body, kParseBodyChars));
    return std::move(reply->prompt);
}

// The media type serves only to pick the noun of the error text; the reply is read alike for
// images and videos.
Result<std::string> asset_library_prompt_result(const http::Outcome& outcome, LibraryMediaType media_type) {
    if (outcome) return read_asset_library_prompt_response(outcome.value());
    const auto& failure = outcome.failure();
    // A failure of this kind means the reply had begun to arrive, so the text speaks of reading
    // and not of the analysis.
    if (failure.kind == http::FailureKind::Body)
        return fail("failed to read asset library prompt response: {}", failure.text());
    return fail("failed to analyze asset library {}: {}", rules_for(media_type).noun, failure.text());
}

}  // namespace vantro::infra::cloud_api
