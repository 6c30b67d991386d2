/*
 * Runs HTTP requests on one background thread per client, driving libcurl's multi interface, and
 * provides the address, header and status helpers around it. A request is checked on the caller's
 * thread, wrapped in a Transfer and queued under a mutex; the thread then configures a curl handle
 * for it and lets curl's callbacks fill its Exchange or feed a BodySink. When the exchange ends,
 * is overdue or the client stops, the thread turns that state into a Response or a Failure and
 * hands it to the completion. The blocking sends are the same path with a promise as completion,
 * so they must not be called from a completion or sink callback, which occupies the thread they
 * would wait for.
 */
#include "infra/http/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/path_from_text.h"
#include "platform/staged_file.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace vantro::infra::http {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr long kStreamBufferBytes = 256 * 1024;
// How long the thread sleeps in curl when nothing happens; a new request or a
// stop wakes it at once.
constexpr int kIdlePollMs = 1000;
// The detail of the Send failure given to requests that a stopping client still holds or no longer
// accepts. A client whose multi handle could not be created answers with it as well.
constexpr std::string_view kStoppedDetail = "the client stopped";

// The process's one initialisation of libcurl. Never cleaned up: a client
// may still be stopping while static objects are destroyed at exit.
Status initialise_curl_once() {
    // A function-local static is initialised once even when several clients are built at the same
    // moment. The code is kept, so after a failed initialisation each later client sees the same
    // error instead of trying again.
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) return Error{curl_easy_strerror(code)};
    return ok();
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && platform::equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool has_http_scheme(std::string_view url) {
    return starts_with_ignore_case(url, "http://") || starts_with_ignore_case(url, "https://");
}

std::string full_address(const Request& request) {
    if (request.query.empty()) return request.url;
    std::string url = request.url;
    char separator = url.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [key, value] : request.query) {
        url += separator;
        url += form_encode(key);
        url += '=';
        url += form_encode(value);
        separator = '&';
    }
    return url;
}

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Header lines arrive with their line ending, so CR and LF are cut at the back along with spaces
// and tabs. The result is a view into the caller's text.
std::string_view trim_header_space(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// What the callbacks collect while one request runs.
struct Exchange {
    // Applies to bodies gathered in `body`. A 2xx body that goes to a sink is not counted against
    // it.
    std::size_t max_body_bytes = 0;
    bool follows_redirects = true;
    std::string body;
    bool body_too_large = false;
    // The response now arriving.
    int status = 0;
    std::string reason;
    std::vector<Header> headers;
    // A redirect status without a Location gives curl nowhere to go, so on_header needs this to
    // tell a hop from a final answer.
    bool has_location = false;
    // The answer that is not followed further has all its headers.
    bool final_headers = false;
    SteadyClock::time_point answered_at;  // when final_headers became true
    bool followed_redirect = false;
    // Streaming into a sink: set once the final answer is a 2xx.
    BodySink* sink = nullptr;
    bool sink_started = false;
    std::uint64_t received = 0;
    // Empty when the response names no Content-Length or one that is not plain digits; sinks then
    // get no total for their progress.
    std::optional<std::uint64_t> stated_length;
    std::optional<std::string> sink_failure;
    // Set by on_progress_tick before it aborts the transfer, because curl's own code for an abort
    // does not say that it was a requested stop.
    bool stopped = false;
    // The request's own stop, when it has one.
    const std::stop_token* request_stop = nullptr;
    // The hop rule refused an address: its text.
    std::optional<std::string> refused;
    // Counts the calls of check_hop: 0 means no connection stood yet, 1 the first request, and
    // more than 1 a later one such as a redirect. send_cause and failure_kind read it that way.
    int hops = 0;
};

// Only the body of a final 2xx answer reaches the sink. The body of a 404, say, is collected in
// `body` under the size limit, so the caller gets the server's error text and the sink never
// mistakes it for content.
bool sink_receives(const Exchange& exchange) {
    return exchange.sink != nullptr && exchange.final_headers && exchange.status >= 200 && exchange.status < 300;
}

// Curl's write callback, run on the client's thread, possibly many times per body. A return value
// other than the length offered makes curl end the transfer; the reason is stored in the Exchange
// first, so that failure_kind can tell a failing sink from a body that is too large.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::size_t length = size * count;
    if (sink_receives(exchange)) {
        BodySink& sink = *exchange.sink;
        // The sink is opened with its first piece, not with the headers. A 2xx answer without a
        // body never comes here, so outcome_of opens the sink in that case.
        if (!exchange.sink_started) {
            exchange.sink_started = true;
            if (sink.on_start) {
                if (auto started = sink.on_start(exchange.stated_length); !started) {
                    exchange.sink_failure = started.message();
                    return CURL_WRITEFUNC_ERROR;
                }
            }
        }
        if (auto written = sink.on_piece(std::string_view(data, length)); !written) {
            exchange.sink_failure = written.message();
            return CURL_WRITEFUNC_ERROR;
        }
        exchange.received += length;
        if (sink.on_progress) sink.on_progress(exchange.received, exchange.stated_length);
        return length;
    }
    // The check comes before the append, so the stored body never exceeds the limit. With a limit
    // of 10 and 8 bytes held, a piece of 2 is taken and a piece of 3 ends the transfer.
    if (exchange.body.size() + length > exchange.max_body_bytes) {
        exchange.body_too_large = true;
        return 0;
    }
    exchange.body.append(data, length);
    return length;
}

// One request can bring several header blocks: an interim 1xx, redirects, then the answer. Each
// status line clears what the previous block left, so that the Response carries only the last
// block's headers, reason and length.
void begin_response(Exchange& exchange, std::string_view status_line) {
    exchange.headers.clear();
    exchange.has_location = false;
    exchange.final_headers = false;
    exchange.status = 0;
    exchange.reason.clear();
    exchange.stated_length.reset();
    // "HTTP/1.1 503 Service Unavailable", "HTTP/2 200"
    auto space = status_line.find(' ');
    if (space == std::string_view::npos) return;
    auto rest = status_line.substr(space + 1);
    // The size test must come first, since `begin() + 3` would otherwise run past a short line.
    // When no three digits are found, the status stays 0 and the block can never count as the
    // final answer.
    if (rest.size() < 3 || !std::all_of(rest.begin(), rest.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        return;
    // For "HTTP/1.1 503 Service Unavailable" this gives 5 * 100 + 0 * 10 + 3 = 503, and the text
    // after the digits becomes the reason. "HTTP/2 200" leaves the reason empty, which outcome_of
    // fills from the standard table.
    exchange.status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
    exchange.reason = std::string(trim_header_space(rest.substr(3)));
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

// Curl calls this once per complete header line, including the status line and the empty line that
// closes a block. It must return the full length even for lines it ignores, or curl would abort
// the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        begin_response(exchange, trim_header_space(line));
        return length;
    }
    if (trim_header_space(line).empty()) {
        // The empty line decides what the block was. Interim answers below 200 are passed over; a
        // redirect that will be followed is only noted; anything else is the final answer, which
        // opens the way to the sink and starts the body's time limit.
        if (exchange.status >= 200) {
            bool followed = exchange.follows_redirects && is_redirect_status(exchange.status) && exchange.has_location;
            if (followed) {
                exchange.followed_redirect = true;
            } else {
                exchange.final_headers = true;
                exchange.answered_at = SteadyClock::now();
            }
        }
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    // Names are stored in lower case, so the comparisons below need no case handling.
    std::string name = platform::to_lower_ascii(trim_header_space(line.substr(0, colon)));
    std::string value(trim_header_space(line.substr(colon + 1)));
    if (name == "location") exchange.has_location = true;
    if (name == "content-length") exchange.stated_length = parse_length(value);
    exchange.headers.push_back({std::move(name), std::move(value)});
    return length;
}

// Called often while a transfer runs, also while no byte arrives, so a
// raised stop flag ends even a stalled download.
int on_progress_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& exchange = *static_cast<Exchange*>(user);
    // Two independent stops are honoured: the sink's atomic flag and the request's stop token.
    // Either may be absent, and both are merely read here, on the client's thread.
    const bool sink_stop = exchange.sink != nullptr && exchange.sink->stop != nullptr && exchange.sink->stop->load();
    const bool request_stop = exchange.request_stop != nullptr && exchange.request_stop->stop_requested();
    if (sink_stop || request_stop) {
        exchange.stopped = true;
        return 1;
    }
    return 0;
}

bool is_loopback_ip(std::string_view ip) {
    std::string text(ip);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
    return false;
}

// One file part of a form, read from disk as curl asks for it.
struct FilePart {
    platform::UniqueFd own;  // when the part named a path
    std::shared_ptr<const platform::OpenedFile> opened;  // when the caller opened it
    // The descriptor that is read, borrowed from whichever of `own` and `opened` holds the file.
    // It is not closed through this field.
    int fd = -1;
    curl_off_t size = 0;
    curl_off_t offset = 0;
};

std::size_t read_file_part(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& part = *static_cast<FilePart*>(user);
    // Reading stops at the size announced when the part was built, even if the file has grown
    // since. With a size of 10 and an offset of 8, at most 2 bytes are read, whatever room curl
    // offers.
    const curl_off_t left = part.size - part.offset;
    if (left <= 0) return 0;
    const std::size_t wanted = std::min<std::size_t>(size * count, static_cast<std::size_t>(left));
    for (;;) {
        // pread takes the position from the part and leaves the descriptor's own position alone,
        // so several parts or requests can read the same opened file without disturbing each
        // other.
        const ssize_t read = ::pread(part.fd, buffer, wanted, part.offset);
        if (read < 0 && errno == EINTR) continue;
        // A file that shrank would leave the part shorter than announced.
        if (read <= 0) return CURL_READFUNC_ABORT;
        part.offset += read;
        return static_cast<std::size_t>(read);
    }
}

// A redirect that resends the body (307, 308) reads the part again from its start.
int seek_file_part(void* user, curl_off_t offset, int origin) {
    auto& part = *static_cast<FilePart*>(user);
    if (origin != SEEK_SET || offset < 0 || offset > part.size) return CURL_SEEKFUNC_CANTSEEK;
    part.offset = offset;
    return CURL_SEEKFUNC_OK;
}

// Owns the request's header lines. Curl does not copy the list given to CURLOPT_HTTPHEADER, so it
// has to live as long as the handle uses it; copying is disabled because two owners would free the
// same list.
class HeaderList {
public:
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(list_); }
    void add(const std::string& line) { list_ = curl_slist_append(list_, line.c_str()); }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

bool request_has_header(const Request& request, std::string_view name) {
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [&](const Header& header) { return platform::equals_ignore_ascii_case(header.name, name); });
}

Failure failure(FailureKind kind, std::string url, std::string detail) {
    Failure out;
    out.kind = kind;
    out.url = std::move(url);
    out.detail = std::move(detail);
    return out;
}

// Whether a request that got no answer may have reached the server.
SendCause send_cause(CURLcode code, const Exchange& exchange) {
    // The hop check runs once a connection stands, before the request goes out.
    const bool connected = exchange.hops > 0;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT: return SendCause::NotReached;
        case CURLE_OPERATION_TIMEDOUT: return connected ? SendCause::TimedOut : SendCause::NotReached;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: return connected ? SendCause::Closed : SendCause::Other;
        default: return SendCause::Other;
    }
}

// What the callbacks recorded is looked at before curl's code, because curl reports all of these
// only as a generic abort or write error. Without such a record, final_headers separates a body
// that broke off from a request that got no final answer.
FailureKind failure_kind(CURLcode code, const Exchange& exchange) {
    // A refusal on the first hop concerns the address the caller gave, hence Builder. From the
    // second hop on, the address came from a server, hence Redirect.
    if (exchange.refused) return exchange.hops > 1 ? FailureKind::Redirect : FailureKind::Builder;
    if (exchange.sink_failure) return FailureKind::Sink;
    if (exchange.stopped) return FailureKind::Stopped;
    if (exchange.body_too_large) return FailureKind::Body;
    switch (code) {
        case CURLE_TOO_MANY_REDIRECTS: return FailureKind::Redirect;
        case CURLE_UNSUPPORTED_PROTOCOL: return exchange.followed_redirect ? FailureKind::Redirect : FailureKind::Builder;
        case CURLE_URL_MALFORMAT: return exchange.followed_redirect ? FailureKind::Redirect : FailureKind::Builder;
        default: return exchange.final_headers ? FailureKind::Body : FailureKind::Send;
    }
}

// Everything one request needs while curl works on it.
struct Transfer {
    Request request;
    std::string url;
    Completion done;
    CURL* handle = nullptr;
    curl_mime* mime = nullptr;
    HeaderList headers;
    std::vector<std::unique_ptr<FilePart>> file_parts;
    Exchange exchange;
    std::array<char, CURL_ERROR_SIZE> error_text{};
    // The limits the engine watches itself: curl has none for the arrival of
    // the headers alone.
    SteadyClock::time_point started_at;
    std::optional<std::chrono::milliseconds> answer_limit;
    std::optional<std::chrono::milliseconds> body_limit;

    // When the exchange is overdue in its present phase, if it has a limit there.
    std::optional<SteadyClock::time_point> deadline() const {
        // The two limits follow one another instead of adding up from the start. With an answer
        // limit of 5 s, a body limit of 10 s and headers complete after 3 s, the exchange is
        // overdue 13 s after its start.
        if (exchange.final_headers) {
            if (body_limit) return exchange.answered_at + *body_limit;
            return std::nullopt;
        }
        if (answer_limit) return started_at + *answer_limit;
        return std::nullopt;
    }

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // The handle must already be out of the multi handle. The header list, file parts and request
    // are members, so they are destroyed after this body has run, when curl can no longer reach
    // them.
    ~Transfer() {
        if (mime != nullptr) curl_mime_free(mime);
        if (handle != nullptr) curl_easy_cleanup(handle);
    }
};

// Before the first request and each redirect hop: plain http only to a loopback peer.
int check_hop(void* user, char* primary_ip, char*, int, int) {
    // Curl calls this when the connection stands but before the request is written, so a refusal
    // here means that nothing was sent on this hop. It judges the peer's actual IP address, which
    // also covers names that resolve elsewhere and addresses named by a redirect.
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.exchange.hops += 1;
    if (transfer.request.plain_http == PlainHttp::Allowed) return CURL_PREREQFUNC_OK;
    const char* scheme = nullptr;
    curl_easy_getinfo(transfer.handle, CURLINFO_SCHEME, &scheme);
    if (scheme != nullptr && platform::equals_ignore_ascii_case(scheme, "https")) return CURL_PREREQFUNC_OK;
    if (primary_ip != nullptr && is_loopback_ip(primary_ip)) return CURL_PREREQFUNC_OK;
    const char* url = nullptr;
    curl_easy_getinfo(transfer.handle, CURLINFO_EFFECTIVE_URL, &url);
    transfer.exchange.refused = fmt::format("https is required for {}", url != nullptr ? url : "");
    return CURL_PREREQFUNC_ABORT;
}

// Runs on the caller's thread before anything is queued, so a refused request never reaches the
// engine. Credentials must come through `bearer_token`, because curl limits those to the first
// host, which it would not do for a plain header.
std::optional<Failure> check_request(const Request& request, const std::string& url) {
    if (request.plain_http == PlainHttp::LoopbackOnly) {
        if (auto allowed = check_download_address(request.url); !allowed)
            return failure(FailureKind::Builder, url, allowed.message());
    }
    if (!has_http_scheme(request.url)) return failure(FailureKind::Builder, url, "only http and https addresses");
    for (const auto& header : request.headers) {
        if (!is_valid_header_name(header.name))
            return failure(FailureKind::Builder, url, fmt::format("invalid header name {}", header.name));
        if (!is_valid_header_value(header.value))
            return failure(FailureKind::Builder, url, fmt::format("invalid value for header {}", header.name));
        // curl would pass a header of ours to whatever host a redirect names.
        if (platform::equals_ignore_ascii_case(header.name, "authorization") ||
            platform::equals_ignore_ascii_case(header.name, "cookie"))
            return failure(FailureKind::Builder, url, fmt::format("credentials in header {}", header.name));
    }
    if (request.bearer_token && !is_valid_header_value(*request.bearer_token))
        return failure(FailureKind::Builder, url, "invalid bearer token value");
    return std::nullopt;
}

// Opens every file part now, so a missing file fails before anything is sent.
std::optional<Failure> build_form(Transfer& transfer) {
    transfer.mime = curl_mime_init(transfer.handle);
    if (transfer.mime == nullptr) return failure(FailureKind::Builder, transfer.url, "curl_mime_init failed");
    for (const auto& source : transfer.request.form) {
        curl_mimepart* part = curl_mime_addpart(transfer.mime);
        CURLcode code = part == nullptr ? CURLE_OUT_OF_MEMORY : curl_mime_name(part, source.name.c_str());
        if (code == CURLE_OK && source.file_name) code = curl_mime_filename(part, source.file_name->c_str());
        if (code == CURLE_OK && !source.content_type.empty()) code = curl_mime_type(part, source.content_type.c_str());
        if (code == CURLE_OK) {
            if (const auto* bytes = std::get_if<std::string>(&source.content)) {
                code = curl_mime_data(part, bytes->data(), bytes->size());
            } else {
                auto file = std::make_unique<FilePart>();
                if (const auto* opened = std::get_if<std::shared_ptr<const platform::OpenedFile>>(&source.content)) {
                    // The shared pointer keeps the caller's file open until the Transfer is
                    // destroyed, even if the caller lets go of it earlier.
                    file->opened = *opened;
                    file->fd = file->opened->fd.get();
                    file->size = static_cast<curl_off_t>(file->opened->size);
                } else {
                    const auto& path = std::get<std::filesystem::path>(source.content);
                    if (platform::holds_nul(path))
                        return failure(FailureKind::Builder, transfer.url, std::string(platform::kPathHoldsNul));
                    file->own.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
                    struct stat status {};
                    if (!file->own || ::fstat(file->own.get(), &status) != 0)
                        return failure(FailureKind::Builder, transfer.url, platform::os_error_text(errno));
                    file->fd = file->own.get();
                    file->size = status.st_size;
                }
                // The free callback is null because the part belongs to `file_parts`, not to curl.
                // Moving the unique_ptr into the vector leaves the address given to curl
                // unchanged.
                code = curl_mime_data_cb(part, file->size, read_file_part, seek_file_part, nullptr, file.get());
                transfer.file_parts.push_back(std::move(file));
            }
        }
        if (code != CURLE_OK) return failure(FailureKind::Builder, transfer.url, curl_easy_strerror(code));
    }
    return std::nullopt;
}

// Configures the curl handle on the client's thread and returns a Failure if the request cannot be
// built. Options that curl stores as pointers refer to members of the Transfer, never to locals of
// this function.
std::optional<Failure> prepare(Transfer& transfer, const ClientOptions& options) {
    const Request& request = transfer.request;
    CURL* handle = transfer.handle;
    Exchange& exchange = transfer.exchange;
    exchange.max_body_bytes = options.max_body_bytes;
    // With `max_redirects` at 0 a 302 is itself the final answer and reaches the caller as a
    // Response. on_header must know this, or it would wait for a hop that never comes.
    exchange.follows_redirects = options.max_redirects > 0;

    for (const auto& header : request.headers) {
        // "Name;" is curl's way of sending a header whose value is empty.
        transfer.headers.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    const bool sends_body = request.method != Method::Get && request.method != Method::Head;
    const bool sends_form = !request.form.empty();
    if (sends_body || sends_form) {
        // No "100-continue" round trip, and no form content type unless asked for.
        transfer.headers.add("Expect:");
        if (!sends_form && !request_has_header(request, "content-type")) transfer.headers.add("Content-Type:");
    }

    // The request's limits replace the client's as a whole. A limit the request leaves empty is
    // then absent; it does not fall back to the client's value.
    const TimeLimits limits = request.limits.value_or(TimeLimits{options.connect_timeout, options.timeout,
                                                                 options.stall_timeout, options.answer_timeout,
                                                                 options.body_timeout});
    // The answer limit counts from here, when the thread takes up the request, not from the
    // caller's call to start.
    transfer.started_at = SteadyClock::now();
    transfer.answer_limit = limits.answer;
    transfer.body_limit = limits.body;
    curl_easy_setopt(handle, CURLOPT_URL, transfer.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PRIVATE, &transfer);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, exchange.follows_redirects ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, options.max_redirects);
    // Keeps curl from using signals for its time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer.error_text.data());
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, check_hop);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &transfer);
    if (limits.connect) curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect->count()));
    if (limits.total) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total->count()));
    // The transfer ends when its average speed stays below 1 byte per second for the stall time. A
    // slow but moving download is thus left alone.
    if (limits.stall) {
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall->count()));
    }
    // A streamed body is stored as the server sent it.
    if (options.decompress && exchange.sink == nullptr) curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    if (exchange.sink != nullptr) {
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kStreamBufferBytes);
    }
    // Curl calls the progress function only when NOPROGRESS is turned off. Without a sink or a
    // usable stop token there is nothing to watch, so the callback is left out.
    if (exchange.sink != nullptr || request.stop.stop_possible()) {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress_tick);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
    }
    if (options.user_agent) curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent->c_str());
    if (!options.keep_idle_connections) curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    if (request.bearer_token) {
        // curl sends these credentials to the first scheme, host and port only.
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
        curl_easy_setopt(handle, CURLOPT_XOAUTH2_BEARER, request.bearer_token->c_str());
        curl_easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
    }
    // The list must be complete at this point, because curl is given its present head.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer.headers.get());
    switch (request.method) {
        case Method::Get: break;
        case Method::Head: curl_easy_setopt(handle, CURLOPT_NOBODY, 1L); break;
        case Method::Post: curl_easy_setopt(handle, CURLOPT_POST, 1L); break;
        case Method::Put: curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT"); break;
        case Method::Patch: curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PATCH"); break;
        case Method::Delete: curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    }
    if (sends_form) {
        if (auto refused = build_form(transfer)) return refused;
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, transfer.mime);
    } else if (sends_body) {
        // Curl keeps this pointer without copying the bytes; the body lives in the Transfer's own
        // request. POSTFIELDS by itself means POST, and the CUSTOMREQUEST set above is what still
        // puts PUT, PATCH or DELETE on the request line. The explicit size lets the body hold zero
        // bytes.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    return std::nullopt;
}

// Turns a finished transfer into what the completion receives. An HTTP error status is still a
// Response, since the exchange itself worked; callers who want it as an error ask
// error_for_status. A Failure stands for an exchange that did not complete.
Outcome outcome_of(Transfer& transfer, CURLcode code, const ClientOptions& options) {
    Exchange& exchange = transfer.exchange;
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(transfer.handle, CURLINFO_EFFECTIVE_URL, &effective);
    std::string answered_url = effective != nullptr ? std::string(effective) : transfer.url;

    // A 2xx answer with an empty body still opens its sink.
    if (code == CURLE_OK && sink_receives(exchange) && !exchange.sink_started) {
        exchange.sink_started = true;
        if (exchange.sink->on_start) {
            if (auto started = exchange.sink->on_start(exchange.stated_length); !started) {
                exchange.sink_failure = started.message();
                // Replacing the success code sends a sink that failed to open down the failure
                // path below, where `sink_failure` makes it FailureKind::Sink.
                code = CURLE_WRITE_ERROR;
            }
        }
    }
    if (code != CURLE_OK) {
        const FailureKind kind = failure_kind(code, exchange);
        // Curl's own message is the starting point, since it is more precise than the text for the
        // code. The lines below replace it where one of the callbacks knows the real cause.
        std::string detail = transfer.error_text[0] != '\0' ? std::string(transfer.error_text.data())
                                                            : std::string(curl_easy_strerror(code));
        if (exchange.body_too_large) detail = fmt::format("response body larger than {} bytes", options.max_body_bytes);
        if (exchange.refused) detail = *exchange.refused;
        if (exchange.sink_failure) detail = *exchange.sink_failure;
        if (kind == FailureKind::Stopped) detail = "stopped";
        // For a redirect failure the address reached is the useful one; otherwise the failure
        // names the address that was asked for.
        Failure out = failure(kind, kind == FailureKind::Redirect ? answered_url : transfer.url, std::move(detail));
        if (kind == FailureKind::Send) out.cause = send_cause(code, exchange);
        // Only these kinds can arise after a response has begun, so they carry its status. It
        // stays 0 if a stop came before a status line arrived.
        if (kind == FailureKind::Body || kind == FailureKind::Sink || kind == FailureKind::Stopped) {
            out.status = exchange.status;
            out.reason = exchange.reason;
        }
        if (exchange.body_too_large) out.exceeded_limit = options.max_body_bytes;
        return out;
    }

    Response response;
    response.status = static_cast<int>(status);
    response.reason = exchange.reason;
    if (response.reason.empty())
        response.reason = std::string(standard_reason(response.status).value_or("<unknown status code>"));
    response.headers = std::move(exchange.headers);
    response.body = std::move(exchange.body);
    response.url = std::move(answered_url);
    return response;
}

void complete(Completion& done, Outcome outcome) {
    try {
        done(std::move(outcome));
    } catch (...) {
        // The completion answers its own caller; the thread goes on with the others.
    }
}

}  // namespace

// The multi handle and the thread that drives it. Requests come in through
// `incoming` and are added to the multi handle only on the thread, which is
// the only one that touches curl's handles.
struct Client::Engine {
    explicit Engine(const ClientOptions& client_options) : options(client_options) {
        // If libcurl cannot be initialised, `multi` stays null: the thread returns at once and
        // submit answers each request with a failure.
        if (initialise_curl_once()) multi = curl_multi_init();
        // Started in the constructor's body, after all members are initialised, because run uses
        // them immediately.
        thread = std::thread([this] { run(); });
    }
    ~Engine() {
        stop();
        if (multi != nullptr) curl_multi_cleanup(multi);
    }

    void submit(std::unique_ptr<Transfer> transfer) {
        {
            std::lock_guard lock(mutex);
            // Testing `stopping` and queueing happen under one lock. A transfer is therefore
            // either queued before the thread sees the stop, and answered by end_all, or refused
            // below; it cannot be left in the queue unanswered.
            if (!stopping && multi != nullptr) {
                incoming.push_back(std::move(transfer));
                // curl_multi_wakeup may be called from any thread, unlike the other calls on the
                // multi handle. A wake-up that arrives before the thread sleeps is not lost: it
                // makes the next poll return at once.
                curl_multi_wakeup(multi);
                return;
            }
        }
        complete(transfer->done, failure(FailureKind::Send, transfer->url, std::string(kStoppedDetail)));
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            if (stopping && !thread.joinable()) return;
            stopping = true;
            if (multi != nullptr) curl_multi_wakeup(multi);
        }
        // A completion may call stop, and the thread cannot join itself. It then only raises the
        // flag; the join is left to a later stop from another thread, such as the one in the
        // destructor.
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    }

    void run() {
        pthread_setname_np(pthread_self(), "http-client");
        if (multi == nullptr) return;
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> arrived;
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
                arrived.swap(incoming);
            }
            // Runs without the lock: begin can call a completion, and that completion may start
            // another request, which takes the same mutex.
            for (auto& transfer : arrived) begin(std::move(transfer));
            int still_running = 0;
            curl_multi_perform(multi, &still_running);
            finish_done_transfers();
            end_overdue_transfers();
            curl_multi_poll(multi, nullptr, 0, poll_wait_ms(), nullptr);
        }
        end_all();
    }

    // Until curl_multi_add_handle succeeds the transfer is in neither list, so each failing step
    // here must answer the completion itself before the Transfer is destroyed.
    void begin(std::unique_ptr<Transfer> transfer) {
        transfer->handle = curl_easy_init();
        if (transfer->handle == nullptr) {
            complete(transfer->done, failure(FailureKind::Builder, transfer->url, "curl_easy_init failed"));
            return;
        }
        if (auto refused = prepare(*transfer, options)) {
            complete(transfer->done, std::move(*refused));
            return;
        }
        if (curl_multi_add_handle(multi, transfer->handle) != CURLM_OK) {
            complete(transfer->done, failure(FailureKind::Builder, transfer->url, "curl_multi_add_handle failed"));
            return;
        }
        running.push_back(std::move(transfer));
    }

    void finish_done_transfers() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            // The handle and the result are copied first, because the message becomes invalid once
            // its handle is removed from the multi handle.
            CURL* handle = message->easy_handle;
            const CURLcode code = message->data.result;
            auto found = std::find_if(running.begin(), running.end(),
                                      [&](const auto& transfer) { return transfer->handle == handle; });
            curl_multi_remove_handle(multi, handle);
            if (found == running.end()) continue;
            // Taken out of `running` before the completion is called, so the list is consistent
            // while foreign code runs.
            std::unique_ptr<Transfer> transfer = std::move(*found);
            running.erase(found);
            Outcome outcome = outcome_of(*transfer, code, options);
            complete(transfer->done, std::move(outcome));
        }
    }

    // Ends, as timed out, each exchange past the limit of the phase it is in.
    void end_overdue_transfers() {
        const auto now = SteadyClock::now();
        for (auto it = running.begin(); it != running.end();) {
            auto deadline = (*it)->deadline();
            if (!deadline || *deadline > now) {
                ++it;
                continue;
            }
            std::unique_ptr<Transfer> transfer = std::move(*it);
            it = running.erase(it);
            curl_multi_remove_handle(multi, transfer->handle);
            const std::string_view detail = transfer->exchange.final_headers ? "the body did not arrive in time"
                                                                              : "the answer did not arrive in time";
            // outcome_of takes its detail from this buffer first, so the text appears in the
            // Failure in place of curl's general one. The time-out code then gives Body once the
            // final headers are in, and Send before that.
            std::copy_n(detail.data(), detail.size(), transfer->error_text.data());
            transfer->error_text[detail.size()] = '\0';
            Outcome outcome = outcome_of(*transfer, CURLE_OPERATION_TIMEDOUT, options);
            complete(transfer->done, std::move(outcome));
        }
    }

    // Until the nearest phase limit, so an overdue exchange ends on time.
    int poll_wait_ms() const {
        auto wait = std::chrono::milliseconds(kIdlePollMs);
        const auto now = SteadyClock::now();
        for (const auto& transfer : running) {
            if (auto deadline = transfer->deadline()) {
                // Rounded up, because rounding down would turn the last part of a millisecond into
                // a wait of 0 and make the thread spin. With 250.3 ms left the wait is 251 ms; a
                // limit already 5 ms past is clamped to 0. The upper bound is the shortest wait
                // found so far.
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
                wait = std::clamp(left, std::chrono::milliseconds(0), wait);
            }
        }
        return static_cast<int>(wait.count());
    }

    void end_all() {
        // Collects queued and running transfers so that both are answered. `stopping` is already
        // set, so a completion that starts a new request here is refused at once instead of
        // refilling the queue.
        std::vector<std::unique_ptr<Transfer>> queued;
        {
            std::lock_guard lock(mutex);
            queued.swap(incoming);
        }
        // Handles leave the multi handle before any Transfer is destroyed, as curl requires; the
        // destructor of Engine can then clean up an empty multi handle.
        for (auto& transfer : running) curl_multi_remove_handle(multi, transfer->handle);
        for (auto& transfer : running) queued.push_back(std::move(transfer));
        running.clear();
        for (auto& transfer : queued)
            complete(transfer->done, failure(FailureKind::Send, transfer->url, std::string(kStoppedDetail)));
    }

    // Refers to the Client's own `options_`, which must therefore be built before the engine and
    // outlive it.
    const ClientOptions& options;
    CURLM* multi = nullptr;
    // Guards `stopping` and `incoming`, the state shared between callers and the thread. It is not
    // held while completions or curl's transfer callbacks run.
    std::mutex mutex;
    bool stopping = false;
    std::vector<std::unique_ptr<Transfer>> incoming;
    std::vector<std::unique_ptr<Transfer>> running;  // only on the thread
    std::thread thread;
};

Client::Client(ClientOptions options) : options_(std::move(options)), engine_(std::make_unique<Engine>(options_)) {}

Client::~Client() { stop(); }

// From any thread but the client's own this returns once the thread has ended, so no callback of a
// queued or running request comes after it. Requests started later fail at once, on their caller's
// thread.
void Client::stop() { engine_->stop(); }

namespace {

std::unique_ptr<Transfer> new_transfer(Request request, BodySink* sink, Completion done) {
    auto transfer = std::make_unique<Transfer>();
    // The address is built before the request is moved from. Likewise the stop token's pointer is
    // taken from the Transfer's own copy, which lives as long as curl may call back.
    transfer->url = full_address(request);
    transfer->request = std::move(request);
    transfer->exchange.sink = sink;
    transfer->exchange.request_stop = &transfer->request.stop;
    transfer->done = std::move(done);
    return transfer;
}

// Blocks until the completion delivers the outcome. It relies on `begin` leading to that call also
// for refused requests and for a stopped client.
Outcome wait_for(const std::function<void(Completion)>& begin) {
    // Shared: the waiting caller may return while set_value is still finishing.
    auto answer = std::make_shared<std::promise<Outcome>>();
    auto arrived = answer->get_future();
    begin([answer](Outcome outcome) { answer->set_value(std::move(outcome)); });
    return arrived.get();
}

}  // namespace

void Client::start(Request request, Completion done) const {
    const std::string url = full_address(request);
    if (auto refused = check_request(request, url)) {
        complete(done, std::move(*refused));
        return;
    }
    engine_->submit(new_transfer(std::move(request), nullptr, std::move(done)));
}

// Only the address of the sink is kept, so the sink must stay alive until the completion has been
// called. Its functions run on the client's thread.
void Client::start(Request request, BodySink& sink, Completion done) const {
    const std::string url = full_address(request);
    if (auto refused = check_request(request, url)) {
        complete(done, std::move(*refused));
        return;
    }
    engine_->submit(new_transfer(std::move(request), &sink, std::move(done)));
}

Outcome Client::send(const Request& request) const {
    return wait_for([&](Completion done) { start(request, std::move(done)); });
}

Outcome Client::send(const Request& request, BodySink& sink) const {
    return wait_for([&](Completion done) { start(request, sink, std::move(done)); });
}

Request Request::get(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

ClientOptions health_check_options() {
    // The total limit includes connecting, so the whole check ends after about 2 seconds, not 4.
    ClientOptions options;
    options.connect_timeout = 2000ms;
    options.timeout = 2000ms;
    return options;
}

BodySink into_file(platform::StagedFile& file) {
    BodySink sink;
    // Holds the file by reference: the StagedFile must outlive the sink. A failed write becomes
    // the sink's failure and ends the transfer.
    sink.on_piece = [&file](std::string_view piece) { return file.write(piece); };
    return sink;
}

// Gives the first match when a header occurs more than once. The view points into this Response
// and must not outlive it.
std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& entry : headers) {
        if (platform::equals_ignore_ascii_case(entry.name, name)) return std::string_view(entry.value);
    }
    return std::nullopt;
}

Status Response::error_for_status() const { return status_failure(status, reason, url); }

Status status_failure(int status, std::string_view reason, std::string_view url) {
    // Only 400 to 599 are failures; a redirect that was not followed passes as ok. A 404 without a
    // phrase reads "HTTP status client error (404 Not Found) for url (...)".
    if (status < 400 || status >= 600) return ok();
    std::string_view phrase = reason;
    if (phrase.empty()) phrase = standard_reason(status).value_or("<unknown status code>");
    return fail("HTTP status {} error ({} {}) for url ({})", status < 500 ? "client" : "server", status, phrase, url);
}

// The short text for a kind of failure. `detail` is not part of it, so a caller who needs the
// exact cause must read that field as well.
std::string Failure::text() const {
    std::string_view words;
    switch (kind) {
        case FailureKind::Builder: words = "builder error"; break;
        case FailureKind::Send: words = "error sending request"; break;
        case FailureKind::Redirect: words = "error following redirect"; break;
        case FailureKind::Body:
        case FailureKind::Sink:
        case FailureKind::Stopped: words = "request or response body error"; break;
    }
    return fmt::format("{} for url ({})", words, url);
}

std::string_view trim_trailing_slashes(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return url;
}

namespace {

bool is_unreserved(unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

void append_escaped(std::string& out, unsigned char c) { out += fmt::format("%{:02X}", c); }

}  // namespace

std::string percent_encode_segment(std::string_view text) {
    // Left as they are, "." and ".." would be read as a step within the path
    // and send the request to another address.
    if (text == "." || text == "..") return text.size() == 1 ? "%2E" : "%2E%2E";
    std::string out;
    out.reserve(text.size());
    for (char character : text) {
        auto c = static_cast<unsigned char>(character);
        // Testing for ASCII first keeps the result independent of the locale, which std::isalnum
        // follows for higher bytes. "a/b c" becomes "a%2Fb%20c", so a slash in the text cannot
        // split the segment, and "é" in UTF-8 becomes "%C3%A9".
        if (c < 0x80 && is_unreserved(c)) out += character;
        else append_escaped(out, c);
    }
    return out;
}

// Differs from percent_encode_segment in writing a space as '+', leaving '*' and escaping '~': "a
// b~" becomes "a+b%7E". The two are not interchangeable, since '+' in a path stands for itself.
std::string form_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char character : text) {
        auto c = static_cast<unsigned char>(character);
        if (c == ' ') out += '+';
        else if (c < 0x80 && (std::isalnum(c) != 0 || c == '*' || c == '-' || c == '.' || c == '_')) out += character;
        else append_escaped(out, c);
    }
    return out;
}

// Refusing CR and LF keeps a value from ending its line and adding headers of its own. Tabs, bytes
// from 0x80 up and the empty value pass; prepare has a special form for the empty one.
bool is_valid_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char character) {
        auto c = static_cast<unsigned char>(character);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

bool is_valid_header_name(std::string_view name) {
    constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [&](char character) {
        auto c = static_cast<unsigned char>(character);
        return c < 0x80 && (std::isalnum(c) != 0 || kTokenSymbols.find(character) != std::string_view::npos);
    });
}

// The phrase for a status, as a view of static text that stays valid. An unlisted status such as
// 299 gives nothing, and the callers here put their own placeholder in its place.
std::optional<std::string_view> standard_reason(int status) {
    static constexpr std::pair<int, std::string_view> kReasons[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
        {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
        {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
        {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : kReasons) {
        if (code == status) return phrase;
    }
    return std::nullopt;
}

std::string status_with_reason(int status) {
    return fmt::format("{} {}", status, standard_reason(status).value_or("<unknown status code>"));
}

bool is_loopback_host(std::string_view host) {
    // An IPv6 host stands in brackets within an address, but inet_pton does not accept them:
    // "[::1]" is reduced to "::1". Apart from "localhost", names are not resolved and give false.
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    if (platform::equals_ignore_ascii_case(host, "localhost")) return true;
    return is_loopback_ip(host);
}

// Parses the address with curl's URL parser and writes it back, so the result is curl's own
// reading of it. An address without a scheme is an error, because the flags ask for no default.
Result<std::string> normalized_address(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) return fail("out of memory");
    if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK)
        return Error{curl_url_strerror(code)};
    char* written = nullptr;
    if (const CURLUcode code = curl_url_get(parsed.get(), CURLUPART_URL, &written, 0); code != CURLUE_OK)
        return Error{curl_url_strerror(code)};
    std::unique_ptr<char, decltype(&curl_free)> owner(written, &curl_free);
    return std::string(written);
}

// Accepts https to any host and http only to a loopback host, judged by the text alone.
// check_request applies it before a LoopbackOnly request is queued; check_hop later repeats the
// rule against the connected peer.
Status check_download_address(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return fail("invalid download address {}", url);
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
    // The texts are allocated by curl and must be released with curl_free. A part that could not
    // be read leaves its pointer null, and the checks below then refuse the address.
    std::unique_ptr<char, decltype(&curl_free)> scheme_owner(scheme, &curl_free), host_owner(host, &curl_free);
    std::string scheme_text = scheme != nullptr ? platform::to_lower_ascii(scheme) : "";
    if (scheme_text == "https") return ok();
    if (scheme_text == "http" && host != nullptr && is_loopback_host(host)) return ok();
    return fail("https is required for {}", url);
}

}  // namespace vantro::infra::http
