/*
 * Judges file names, addresses and tokens by their text alone, without opening a file or keeping
 * state.
 */
#include "infra/cloud_api/content_types.h"

#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::infra::cloud_api {

// The endings compared are ASCII, so lower-casing the ASCII letters decides
// exactly as lower-casing every letter would.
std::string image_mime_for_path(std::string_view name) {
    const std::string lower = platform::to_lower_ascii(name);
    if (lower.ends_with(".jpg") || lower.ends_with(".jpeg")) return "image/jpeg";
    if (lower.ends_with(".webp")) return "image/webp";
    if (lower.ends_with(".gif")) return "image/gif";
    return "image/png";
}

std::string video_mime_for_path(std::string_view name) {
    const std::string lower = platform::to_lower_ascii(name);
    if (lower.ends_with(".mp4")) return "video/mp4";
    if (lower.ends_with(".mov")) return "video/quicktime";
    // The name is already in lower case, so lowering it again changes nothing. "clip.WEBM" matches
    // neither video ending nor an image ending and comes out as "image/png".
    return image_mime_for_path(lower);
}

bool is_http_url(std::string_view text) {
    const std::string_view address = platform::trim_white_space(text);
    return address.starts_with("http://") || address.starts_with("https://");
}

Status check_access_token(std::string_view token) {
    // Read as unsigned char so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and
    // count as control characters.
    for (unsigned char c : token) {
        if (c < 0x20 || c == 0x7F) return Error{"invalid access token: control characters are not allowed"};
    }
    return ok();
}

}  // namespace vantro::infra::cloud_api
