// What the cloud service is told about the files and tokens it receives:
// the content type of a media file by its name's ending, the test for a web
// address, and the check that keeps an access token from starting a header
// of its own.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace vantro::infra::cloud_api {

// By the lower-cased name's ending: ".jpg" and ".jpeg" "image/jpeg", ".webp"
// "image/webp", ".gif" "image/gif", anything else (".bmp", ".avif", no
// extension) "image/png".
std::string image_mime_for_path(std::string_view name);

// ".mp4" "video/mp4", ".mov" "video/quicktime", anything else (".webm"
// included) what `image_mime_for_path` says.
std::string video_mime_for_path(std::string_view name);

// True when the text, white space (Unicode) around it removed, starts with
// "http://" or "https://", exactly in that case: "HTTPS://x" is no address.
bool is_http_url(std::string_view text);

// A token holding a control character would break its header line apart:
// "invalid access token: control characters are not allowed".
Status check_access_token(std::string_view token);

}  // namespace vantro::infra::cloud_api
