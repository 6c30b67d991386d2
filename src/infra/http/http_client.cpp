#include "infra/http/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "platform/text.h"

namespace vantro::infra::http {
namespace {

constexpr std::size_t kMaxIdleHandles = 8;

void initialise_curl_once() {
    static std::once_flag once;
    // Never cleaned up: detached threads may still send requests at exit.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

std::string_view trim_header_space(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// What the callbacks collect while one request runs.
struct Exchange {
    std::size_t max_body_bytes = 0;
    bool follows_redirects = true;
    std::string body;
    bool body_too_large = false;
    // The response now arriving.
    int status = 0;
    std::string reason;
    std::vector<Header> headers;
    bool has_location = false;
    // The answer that is not followed further has all its headers.
    bool final_headers = false;
    bool followed_redirect = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::size_t length = size * count;
    if (exchange.body.size() + length > exchange.max_body_bytes) {
        exchange.body_too_large = true;
        return 0;
    }
    exchange.body.append(data, length);
    return length;
}

void begin_response(Exchange& exchange, std::string_view status_line) {
    exchange.headers.clear();
    exchange.has_location = false;
    exchange.final_headers = false;
    exchange.status = 0;
    exchange.reason.clear();
    // "HTTP/1.1 503 Service Unavailable", "HTTP/2 200"
    auto space = status_line.find(' ');
    if (space == std::string_view::npos) return;
    auto rest = status_line.substr(space + 1);
    if (rest.size() < 3 || !std::all_of(rest.begin(), rest.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        return;
    exchange.status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
    exchange.reason = std::string(trim_header_space(rest.substr(3)));
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        begin_response(exchange, trim_header_space(line));
        return length;
    }
    if (trim_header_space(line).empty()) {
        if (exchange.status >= 200) {
            bool followed = exchange.follows_redirects && is_redirect_status(exchange.status) && exchange.has_location;
            if (followed) exchange.followed_redirect = true;
            else exchange.final_headers = true;
        }
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    std::string name = platform::to_lower_ascii(trim_header_space(line.substr(0, colon)));
    if (name == "location") exchange.has_location = true;
    exchange.headers.push_back({std::move(name), std::string(trim_header_space(line.substr(colon + 1)))});
    return length;
}

int stop_when_requested(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

class HeaderList {
public:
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

FailureKind failure_kind(CURLcode code, const Exchange& exchange) {
    switch (code) {
        case CURLE_TOO_MANY_REDIRECTS: return FailureKind::Redirect;
        case CURLE_UNSUPPORTED_PROTOCOL: return exchange.followed_redirect ? FailureKind::Redirect : FailureKind::Builder;
        case CURLE_URL_MALFORMAT: return exchange.followed_redirect ? FailureKind::Redirect : FailureKind::Builder;
        default: return exchange.final_headers ? FailureKind::Body : FailureKind::Send;
    }
}

}  // namespace

struct Client::HandlePool {
    std::mutex mutex;
    std::vector<CURL*> idle;

    ~HandlePool() {
        for (CURL* handle : idle) curl_easy_cleanup(handle);
    }
    CURL* acquire() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                CURL* handle = idle.back();
                idle.pop_back();
                return handle;
            }
        }
        return curl_easy_init();
    }
    // A reset handle keeps its open connections, so the next request of the
    // same client can reuse them.
    void release(CURL* handle, bool keep) {
        if (keep) {
            curl_easy_reset(handle);
            std::lock_guard lock(mutex);
            if (idle.size() < kMaxIdleHandles) {
                idle.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }
};

Client::Client(ClientOptions options) : options_(std::move(options)), pool_(std::make_unique<HandlePool>()) {
    initialise_curl_once();
}

Client::~Client() = default;

Outcome Client::send(const Request& request) const {
    const std::string url = full_address(request);
    if (!has_http_scheme(request.url)) return failure(FailureKind::Builder, url, "only http and https addresses");
    for (const auto& header : request.headers) {
        if (!is_valid_header_name(header.name))
            return failure(FailureKind::Builder, url, fmt::format("invalid header name {}", header.name));
        if (!is_valid_header_value(header.value))
            return failure(FailureKind::Builder, url, fmt::format("invalid value for header {}", header.name));
    }
    if (request.bearer_token && !is_valid_header_value(*request.bearer_token))
        return failure(FailureKind::Builder, url, "invalid bearer token value");

    CURL* handle = pool_->acquire();
    if (handle == nullptr) return failure(FailureKind::Builder, url, "curl_easy_init failed");

    Exchange exchange;
    exchange.max_body_bytes = options_.max_body_bytes;
    exchange.follows_redirects = options_.max_redirects > 0;
    std::array<char, CURL_ERROR_SIZE> error_text{};

    HeaderList headers;
    for (const auto& header : request.headers) {
        // "Name;" is curl's way of sending a header whose value is empty.
        headers.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    const bool sends_body = request.method != Method::Get && request.method != Method::Head;
    if (sends_body) {
        // No "100-continue" round trip, and no form content type unless asked for.
        headers.add("Expect:");
        if (!request_has_header(request, "content-type")) headers.add("Content-Type:");
    }

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, exchange.follows_redirects ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, options_.max_redirects);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text.data());
    if (options_.connect_timeout)
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout->count()));
    if (options_.timeout) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout->count()));
    if (options_.decompress) curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    if (options_.user_agent) curl_easy_setopt(handle, CURLOPT_USERAGENT, options_.user_agent->c_str());
    if (!options_.keep_idle_connections) curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    if (request.bearer_token) {
        // curl sends these credentials to the first scheme, host and port only.
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
        curl_easy_setopt(handle, CURLOPT_XOAUTH2_BEARER, request.bearer_token->c_str());
        curl_easy_setopt(handle, CURLOPT_UNRESTRICTED_AUTH, 0L);
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    switch (request.method) {
        case Method::Get: break;
        case Method::Head: curl_easy_setopt(handle, CURLOPT_NOBODY, 1L); break;
        case Method::Post: curl_easy_setopt(handle, CURLOPT_POST, 1L); break;
        case Method::Put: curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT"); break;
        case Method::Patch: curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PATCH"); break;
        case Method::Delete: curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    }
    if (sends_body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    if (request.stop.stop_possible()) {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, stop_when_requested);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&request.stop));
    }

    CURLcode code = curl_easy_perform(handle);

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
    std::string answered_url = effective != nullptr ? std::string(effective) : url;
    pool_->release(handle, options_.keep_idle_connections);

    if (code != CURLE_OK) {
        std::string detail = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(code);
        if (exchange.body_too_large) {
            detail = fmt::format("response body larger than {} bytes", options_.max_body_bytes);
        }
        FailureKind kind = exchange.body_too_large ? FailureKind::Body : failure_kind(code, exchange);
        Failure out = failure(kind, kind == FailureKind::Redirect ? answered_url : url, std::move(detail));
        if (kind == FailureKind::Body) {
            out.status = exchange.status;
            out.reason = exchange.reason;
        }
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

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& entry : headers) {
        if (platform::equals_ignore_ascii_case(entry.name, name)) return std::string_view(entry.value);
    }
    return std::nullopt;
}

Status Response::error_for_status() const { return status_failure(status, reason, url); }

Status status_failure(int status, std::string_view reason, std::string_view url) {
    if (status < 400 || status >= 600) return ok();
    std::string_view phrase = reason;
    if (phrase.empty()) phrase = standard_reason(status).value_or("<unknown status code>");
    return fail("HTTP status {} error ({} {}) for url ({})", status < 500 ? "client" : "server", status, phrase, url);
}

std::string Failure::text() const {
    std::string_view words;
    switch (kind) {
        case FailureKind::Builder: words = "builder error"; break;
        case FailureKind::Send: words = "error sending request"; break;
        case FailureKind::Redirect: words = "error following redirect"; break;
        case FailureKind::Body: words = "request or response body error"; break;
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
        if (c < 0x80 && is_unreserved(c)) out += character;
        else append_escaped(out, c);
    }
    return out;
}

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

}  // namespace vantro::infra::http
