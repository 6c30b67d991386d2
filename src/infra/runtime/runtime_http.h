// The runtime's own small use of libcurl: the health check of the local
// server (short limits) and the streamed download of the runtime bundle.
// Only http and https are spoken, on the first request and on redirects.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vantro::infra::runtime::http {

struct Limits {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds total;
};

struct Response {
    long status = 0;
    std::string body;
};

enum class ReadBody { No, Yes };

class Client {
public:
    // Initialises libcurl once for the process; fails when it cannot.
    static Result<Client> build(Limits limits);

    // One GET; a transport failure (time-out included) is the error.
    Result<Response> get(const std::string& url, ReadBody read_body) const;

    const Limits& limits() const { return limits_; }

private:
    explicit Client(Limits limits) : limits_(limits) {}
    Limits limits_;
};

// "404 Not Found"; "<unknown status code>" in place of an unknown phrase.
std::string status_with_reason(long status);

// True for 127.0.0.0/8, ::1 and "localhost".
bool is_loopback_host(std::string_view host);

// Downloads are refused unless they use https, or http to a loopback host.
Status check_download_address(const std::string& url);

struct DownloadHandlers {
    // Called once with the final status and the stated length (none when not
    // stated); an error stops the transfer and becomes its outcome.
    std::function<Status(long status, std::optional<std::uint64_t> length)> on_response;
    // Called per received chunk; an error stops the transfer.
    std::function<Status(std::string_view chunk)> on_chunk;
    // A stop requested here ends the transfer as a handler failure; curl
    // looks at it at least about once a second, also while nothing arrives.
    std::stop_token stop;
};

enum class DownloadFailureKind {
    Refused,    // the address, or a redirect, is not allowed
    Transport,  // no answer came (connection, time-out before the body)
    Body,       // the answer broke off while its body was read
    Handler,    // a handler stopped the transfer
};

struct DownloadFailure {
    DownloadFailureKind kind;
    std::string message;
};

// GET `url` with the given time limit, handing the body over chunk by chunk
// (at most 256 KiB at a time). Redirects are followed, each hop held to the
// same address rule.
std::optional<DownloadFailure> download(const std::string& url, std::chrono::seconds limit,
                                        const DownloadHandlers& handlers);

}  // namespace vantro::infra::runtime::http
