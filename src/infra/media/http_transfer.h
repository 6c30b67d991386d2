// The two HTTP exchanges of the media commands, on libcurl directly: a GET
// streamed into a sink (the inspiration download) and a POST of one multipart
// file part (the cloud text recognition). When the shared HTTP client lands,
// both move onto it; the failure kinds below are what the callers need of it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::infra::media {

struct HttpFailure {
    enum class Kind {
        Client,          // the client could not be set up
        Mime,            // the multipart body was refused
        BeforeResponse,  // name resolution, connection, TLS, time limit before the head arrived
        Status,          // (streamed GET only) the final status was not 2xx; nothing was handed to the sink
        Body,            // the body could not be read to its end
        Sink,            // the sink refused the bytes
    };
    Kind kind = Kind::Client;
    std::string message;
};

struct HttpOutcome {
    long status = 0;
    std::string body;  // the POST's body; empty for a streamed GET
    std::optional<HttpFailure> failure;
};

struct RequestOptions {
    std::string user_agent;  // empty: none is sent
    std::chrono::seconds timeout{180};  // the whole exchange
    std::vector<std::string> headers;   // "Name: value"
};

// GET `url` and hand each piece of a 2xx body to `sink` (false stops the
// transfer with Kind::Sink). Only http and https, redirects included.
HttpOutcome http_get_streamed(std::string_view url, const RequestOptions& options,
                              const std::function<bool(std::string_view)>& sink);

struct MultipartFile {
    std::string part_name;
    std::string file_name;
    std::string content_type;
    std::string bytes;
};

// POST one multipart file part to `url` and read the whole reply body.
HttpOutcome http_post_multipart(std::string_view url, const RequestOptions& options, const MultipartFile& file);

}  // namespace vantro::infra::media
