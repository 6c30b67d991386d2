// The one HTTP client of the native side, on libcurl: blocking requests with
// the time limits of the client that sends them, http and https only, the
// response body decoded (gzip, deflate, brotli, zstd) and capped in size.
//
// A request record goes in; a response record (any status) or a failure comes
// out. A status from 400 up is no failure of the exchange: the caller decides,
// usually with `Response::error_for_status`.
//
// Failures are described the way every message that embeds one shows it: the
// kind of failure, then " for url (...)" with the request's address. The cause
// (curl's own text) is kept apart in `detail`, never in the text.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace vantro::infra::http {

enum class Method { Get, Post, Put, Patch, Delete, Head };

struct Header {
    std::string name;
    std::string value;

    bool operator==(const Header&) const = default;
};

struct Request {
    Method method = Method::Get;
    std::string url;
    // Appended to the address form-encoded, in this order.
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<Header> headers;
    // Sent as "Authorization: Bearer ..." to the address's own scheme, host
    // and port only: a redirect elsewhere does not carry it.
    std::optional<std::string> bearer_token;
    // Sent for methods other than GET and HEAD.
    std::string body;
    // A stop requested here ends the exchange early, as a failure; curl
    // looks at it at least about once a second, also while the server is
    // silent.
    std::stop_token stop;
};

struct Response {
    int status = 0;
    // The server's reason phrase, else the standard one, else "<unknown status code>".
    std::string reason;
    std::vector<Header> headers;  // names in lower case, in arrival order
    std::string body;
    std::string url;  // the address that answered, after redirects

    // The first header of that name (any letter case), or none.
    std::optional<std::string_view> header(std::string_view name) const;
    bool is_success() const { return status >= 200 && status < 300; }
    // Status 400 to 599 as "HTTP status client error (404 Not Found) for url (...)"
    // or "HTTP status server error (...) for url (...)"; anything else succeeds.
    Status error_for_status() const;
};

enum class FailureKind {
    Builder,   // the request could not be built: bad address, header value, scheme
    Send,      // no response: refused, reset, name resolution, TLS, time-out before the answer
    Redirect,  // a redirect that may not or cannot be followed
    Body,      // the body could not be sent or read: cut off, too large, time-out while reading
};

struct Failure {
    FailureKind kind = FailureKind::Send;
    std::string url;
    std::string detail;  // curl's description, for diagnosis only
    int status = 0;      // for Body: the status of the response whose body failed
    std::string reason;

    // "error sending request for url (http://...)", and the like.
    std::string text() const;
};

// A response or a failure. Converts to an Error for TRY, whose message is the
// failure's text.
class [[nodiscard]] Outcome {
public:
    Outcome(Response response) : state_(std::move(response)) {}
    Outcome(Failure failure) : state_(std::move(failure)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    const Response& value() const& { return std::get<0>(state_); }
    Response&& value() && { return std::get<0>(std::move(state_)); }
    const Response* operator->() const { return &value(); }
    const Failure& failure() const { return std::get<1>(state_); }
    Error error() const { return Error{failure().text()}; }

private:
    std::variant<Response, Failure> state_;
};

struct ClientOptions {
    // Until the connection stands (TLS included); none leaves curl's own limit.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // The whole exchange, body included; none means no limit.
    std::optional<std::chrono::milliseconds> timeout;
    // Largest decoded body accepted; a larger one is a Body failure.
    std::size_t max_body_bytes = 64 * 1024 * 1024;
    // Sends Accept-Encoding for gzip, deflate, br and zstd and decodes the answer.
    bool decompress = true;
    std::optional<std::string> user_agent;  // none: no User-Agent header
    // Keeps connections open between requests of this client.
    bool keep_idle_connections = true;
    long max_redirects = 10;
};

// One client per service: its options hold for every request it sends. Safe
// to use from several threads at once.
class Client {
public:
    explicit Client(ClientOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Outcome send(const Request& request) const;
    const ClientOptions& options() const { return options_; }

private:
    struct HandlePool;

    ClientOptions options_;
    std::unique_ptr<HandlePool> pool_;
};

// The address without its trailing "/" characters (none, one or several).
std::string_view trim_trailing_slashes(std::string_view url);

// A text as one path segment of an address: everything but the unreserved
// characters (letters, digits, "-", ".", "_", "~") percent-encoded, and the
// dots of "." and ".." too, so the segment never moves along the path.
std::string percent_encode_segment(std::string_view text);

// "application/x-www-form-urlencoded" encoding of one key or value.
std::string form_encode(std::string_view text);

// For 400 to 499 "HTTP status client error (404 Not Found) for url (...)",
// for 500 to 599 the same with "server error"; success for any other status.
// An empty reason becomes the standard phrase, else "<unknown status code>".
Status status_failure(int status, std::string_view reason, std::string_view url);

// The standard reason phrase of a status code, or none.
std::optional<std::string_view> standard_reason(int status);

// True when the value may be sent in a header: no byte below 32 other than
// tab, and no 127. Bytes from 128 up pass.
bool is_valid_header_value(std::string_view value);
// True for a header name made of token characters only.
bool is_valid_header_name(std::string_view name);

}  // namespace vantro::infra::http
