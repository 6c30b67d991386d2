// The one HTTP client of the native side, on libcurl's multi interface: every
// transfer of a client runs on the one thread that client owns, so waiting
// for a slow server holds no caller's thread. The asynchronous form calls its
// completion on that thread; the blocking form waits for it.
//
// A request record goes in; a response record (any status) or a failure comes
// out. A status from 400 up is no failure of the exchange: the caller decides,
// usually with `Response::error_for_status`. A body is kept in memory (capped,
// decoded) or handed to a sink piece by piece (no cap, stored as sent, for
// downloads). Only http and https are spoken, on the first request and on
// every redirect hop; credentials go only to the request's own origin.
//
// Failures are described the way every message that embeds one shows it: the
// kind of failure, then " for url (...)" with the request's address. The cause
// (curl's own text) is kept apart in `detail`, never in the text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace vantro::platform {
class StagedFile;
struct OpenedFile;
}

namespace vantro::infra::http {

enum class Method { Get, Post, Put, Patch, Delete, Head };

struct Header {
    std::string name;
    std::string value;

    bool operator==(const Header&) const = default;
};

// A part of a multipart form body. A file part is read from disk while the
// request is sent (and read again from its start when a 307 or 308 redirect
// sends the body once more): from a path opened when the request starts, or
// from a file the caller already opened, for the size it had then. A file
// that ends early while it is sent ends the exchange as a Send failure, never
// with a short part.
struct FormPart {
    std::string name;
    std::optional<std::string> file_name;  // the part's "filename", if any
    // Empty: for a part with a file name, libcurl names the type from its
    // extension where it knows it (image/png, image/jpeg, …), as browsers do;
    // for a plain field, none is stated.
    std::string content_type;
    std::variant<std::string, std::filesystem::path, std::shared_ptr<const platform::OpenedFile>> content;
};

// Time limits of one exchange; an unset limit is none (curl's own for connecting).
struct TimeLimits {
    // Until the connection stands (TLS included).
    std::optional<std::chrono::milliseconds> connect;
    // The whole exchange, body included.
    std::optional<std::chrono::milliseconds> total;
    // The longest time without a byte arriving: for downloads whose length
    // makes a limit on the whole transfer meaningless.
    std::optional<std::chrono::seconds> stall;
    // Until the final answer's status and headers have arrived (connecting,
    // sending and redirects included): past it, a Send failure.
    std::optional<std::chrono::milliseconds> answer;
    // From the arrival of those headers, for reading the body: past it, a
    // Body failure. So a slow server gets each limit in full, not their sum.
    std::optional<std::chrono::milliseconds> body;
};

// Where plain http may go, checked before the first request and every hop.
enum class PlainHttp {
    Allowed,
    // Only to a loopback peer; any other host must be https (downloaded code).
    LoopbackOnly,
};

struct Request {
    Method method = Method::Get;
    std::string url;
    // Appended to the address form-encoded, in this order.
    std::vector<std::pair<std::string, std::string>> query;
    // No "Authorization" or "Cookie" here: credentials go in `bearer_token`,
    // which is held to the request's origin.
    std::vector<Header> headers;
    // Sent as "Authorization: Bearer ..." to the address's own scheme, host
    // and port only: a redirect elsewhere does not carry it.
    std::optional<std::string> bearer_token;
    // Sent for methods other than GET and HEAD, unless `form` has parts.
    std::string body;
    // A multipart/form-data body, when not empty.
    std::vector<FormPart> form;
    // None: the client's limits.
    std::optional<TimeLimits> limits;
    PlainHttp plain_http = PlainHttp::Allowed;

    // A stop requested here ends the exchange early, as a failure; curl
    // looks at it at least about once a second, also while the server is
    // silent.
    std::stop_token stop;

    // A plain GET of the address.
    static Request get(std::string url);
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
    Sink,      // the sink refused the body (its text is the detail)
    Stopped,   // a stop was asked for: the sink's flag or the request's token
};

// What is known of where a Send failure happened, for callers that must guess
// whether the server may have received the request.
enum class SendCause {
    Other,
    NotReached,  // no connection: refused, name not resolved, connect time-out
    TimedOut,    // connected, and no answer in time
    Closed,      // connected, and the connection closed or reset before the answer
};

struct Failure {
    FailureKind kind = FailureKind::Send;
    std::string url;
    std::string detail;  // curl's description, for diagnosis only; a sink's own text
    int status = 0;      // for Body, Sink, Stopped: the status of the response whose body failed
    SendCause cause = SendCause::Other;  // for Send
    std::string reason;
    // For Body: the cap on a kept body, when the body went over it.
    std::optional<std::size_t> exceeded_limit;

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

// Where a streamed body goes. Only a 2xx answer's body reaches the sink; the
// body of any other answer is kept in the response as usual. Called on the
// client's thread.
struct BodySink {
    // Once, before the first piece, with the stated length if any; an error
    // stops the transfer as a Sink failure.
    std::function<Status(std::optional<std::uint64_t> length)> on_start;
    // Each piece as it arrives; an error stops the transfer as a Sink failure.
    std::function<Status(std::string_view piece)> on_piece;
    // After each piece: the bytes so far and the stated length.
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> length)> on_progress;
    // Raised by anyone: the transfer ends as Stopped, soon, even while no byte comes.
    const std::atomic<bool>* stop = nullptr;
};

// A sink that writes the body into a staged file; the caller gives the file
// its name once the outcome is known.
BodySink into_file(platform::StagedFile& file);

struct ClientOptions {
    // Until the connection stands (TLS included); none leaves curl's own limit.
    std::optional<std::chrono::milliseconds> connect_timeout;
    // The whole exchange, body included; none means no limit.
    std::optional<std::chrono::milliseconds> timeout;
    // The longest time without a byte; none means no limit.
    std::optional<std::chrono::seconds> stall_timeout;
    // Until the answer's headers, and then for its body (see TimeLimits).
    std::optional<std::chrono::milliseconds> answer_timeout;
    std::optional<std::chrono::milliseconds> body_timeout;
    // Largest decoded body accepted; a larger one is a Body failure.
    std::size_t max_body_bytes = 64 * 1024 * 1024;
    // Sends Accept-Encoding for gzip, deflate, br and zstd and decodes the answer.
    bool decompress = true;
    std::optional<std::string> user_agent;  // none: no User-Agent header
    // Keeps connections open between requests of this client.
    bool keep_idle_connections = true;
    long max_redirects = 10;
};

// The short limits of a health probe of the local server: an answer that
// takes longer counts as no answer.
ClientOptions health_check_options();

using Completion = std::function<void(Outcome)>;

// One client per service: its options hold for every request it sends. Its
// thread starts with it and is joined by `stop` or its destruction. Safe to
// use from several threads at once.
class Client {
public:
    explicit Client(ClientOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Starts the exchange and returns at once; `done` is called exactly once,
    // on the client's thread (or at once on the caller's, when the request
    // cannot be built or the client has stopped). An exception from `done` is
    // swallowed: it must answer its caller itself.
    void start(Request request, Completion done) const;
    // The same with the body of a 2xx answer handed to `sink`, which must
    // live until `done` is called.
    void start(Request request, BodySink& sink, Completion done) const;

    // The blocking forms. Never from a completion or a sink: they run on the
    // client's thread, which would wait for itself.
    Outcome send(const Request& request) const;
    Outcome send(const Request& request, BodySink& sink) const;

    // Ends every exchange still running or queued with a Send failure ("the
    // client stopped"), calling its completion, and joins the thread. Later
    // requests fail at once. Runs once; the destructor runs it too.
    void stop();

    const ClientOptions& options() const { return options_; }

private:
    struct Engine;

    ClientOptions options_;
    std::unique_ptr<Engine> engine_;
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

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_with_reason(int status);

// True for 127.0.0.0/8, ::1 (also as a mapped IPv4 address) and "localhost".
bool is_loopback_host(std::string_view host);

// The address as the client's URL parser writes it back (scheme and host in
// lower case, an empty path as "/"); the parser's own text when it cannot
// read the address.
Result<std::string> normalized_address(const std::string& url);

// Downloaded code may come only over https, or over http from a loopback
// host: "https is required for {url}" otherwise, "invalid download address
// {url}" when the address cannot be read.
Status check_download_address(const std::string& url);

// True when the value may be sent in a header: no byte below 32 other than
// tab, and no 127. Bytes from 128 up pass.
bool is_valid_header_value(std::string_view value);
// True for a header name made of token characters only.
bool is_valid_header_name(std::string_view name);

}  // namespace vantro::infra::http
