// The HTTP exchange under the ComfyUI client. The client builds its own
// bodies (JSON, multipart) and applies its own status rules; all it needs
// underneath is "send this, give me the status and the body", which this
// interface says. The libcurl form below is the one the program uses; a
// shared HTTP client can take its place behind the same interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"

namespace vantro::infra::comfyui {

enum class HttpMethod { Get, Post };

struct HttpCall {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::string content_type;  // sent only with a body
    std::string body;
};

// An answer that arrived. When the status line and headers came but the body
// could not be read whole (connection closed, time-out, too large),
// `body_error` says why and `body` holds what was read.
struct HttpReply {
    int status = 0;
    std::string body;
    std::optional<std::string> body_error;

    bool is_success() const { return status >= 200 && status < 300; }
    bool is_error_status() const { return status >= 400 && status <= 599; }
};

struct HttpLimits {
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds total_timeout{60000};
    // An answer larger than this is a body error rather than a memory hazard.
    std::size_t max_body_bytes = 64 * 1024 * 1024;
};

// A failure before any answer arrived is the error of `send`.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual Result<HttpReply> send(const HttpCall& call) = 0;
};

// One libcurl handle kept for the transport's life, so that its connection is
// reused from request to request. Follows redirects (http and https only),
// accepts every content encoding libcurl can decode, sends no headers beyond
// what the body needs. Not for use by two threads at once.
Result<std::unique_ptr<HttpTransport>> make_curl_transport(HttpLimits limits = {});

// "400 Bad Request"; "<unknown status code>" after the number when the code has no standard phrase.
std::string status_with_reason(int status);

// "HTTP status client error (404 Not Found) for url (...)", or "server error"
// from 500; only meaningful for 400 to 599.
std::string status_error_text(int status, const std::string& url);

}  // namespace vantro::infra::comfyui
