/*
 * Performs HTTP transfers with libcurl: a plain GET that keeps or drops the body, and a streamed
 * download that passes status and chunks to the caller's handlers. A download first has its
 * address checked, then check_hop vets the connection of each request, on_header picks out the
 * final response and on_body forwards its bytes. These callbacks share one Transfer that lives in
 * download, and a failure recorded there takes precedence over curl's own code. libcurl must be
 * initialised before either path runs: Client::build does it for get, download does it for itself.
 */
#include "infra/runtime/runtime_http.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/text.h"

namespace vantro::infra::runtime::http {

namespace {

// Both constants are long because curl_easy_setopt is variadic and reads numeric options as long;
// a plain int could be read wrongly.
constexpr long kDownloadBufferBytes = 256 * 1024;
constexpr long kMaxRedirects = 10;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// The local static runs curl_global_init once, even when threads arrive together, and keeps the
// code, so a failed initialisation is reported again on later calls and not retried.
Status global_init() {
    static CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) return Error{curl_easy_strerror(code)};
    return ok();
}

// Prefers curl's detailed text. An empty buffer means curl wrote none, so callers must zero the
// buffer before the transfer.
std::string curl_failure(CURLcode code, const char* detail) {
    if (detail != nullptr && detail[0] != '\0') return detail;
    return curl_easy_strerror(code);
}

// Reports the bytes as consumed, since a smaller count makes curl abort. Without a write function
// curl would send the body to standard output.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

size_t append_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// curl copies the address but keeps the pointer to error_buffer, so the buffer must outlive the
// transfer.
void common_options(CURL* handle, const std::string& url, char* error_buffer) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Stops curl from using signals for its time-outs, which would disturb a process with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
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

// State of one download, reached by the callbacks through their user pointer. It owns neither
// pointer; both targets outlive curl_easy_perform.
struct Transfer {
    const DownloadHandlers* handlers = nullptr;
    CURL* handle = nullptr;
    bool responded = false;
    bool body_started = false;
    bool has_location = false;
    // Set by a callback just before it aborts, because curl's own code would not tell the reason.
    std::optional<DownloadFailure> failure;
};

// Before every request, the first and each redirect hop: plain http only to
// a loopback peer.
int check_hop(void* user, char* primary_ip, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(user);
    const char* scheme = nullptr;
    curl_easy_getinfo(transfer->handle, CURLINFO_SCHEME, &scheme);
    if (scheme != nullptr && platform::equals_ignore_ascii_case(scheme, "https")) return CURL_PREREQFUNC_OK;
    // Judges the address curl really connected to, so a host name that passed the earlier check
    // but resolves to another machine is still refused.
    if (primary_ip != nullptr && is_loopback_ip(primary_ip)) return CURL_PREREQFUNC_OK;
    const char* url = nullptr;
    curl_easy_getinfo(transfer->handle, CURLINFO_EFFECTIVE_URL, &url);
    transfer->failure = DownloadFailure{DownloadFailureKind::Refused,
                                        fmt::format("https is required for {}", url != nullptr ? url : "")};
    return CURL_PREREQFUNC_ABORT;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // A status line opens a new header block, so a Location seen in the previous response must not
    // count for this one.
    if (line.starts_with("HTTP/")) transfer->has_location = false;
    if (line.size() > 9 && platform::equals_ignore_ascii_case(line.substr(0, 9), "location:")) transfer->has_location = true;
    // The blank line ends the block; until then it is unknown whether a Location will follow.
    if (line != "\r\n" && line != "\n") return size * count;
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    // A redirect that curl follows: its headers and body are not the answer.
    if ((status >= 300 && status < 400 && transfer->has_location) || status < 200) return size * count;
    // A 200 or 404 gets here, and so does a 304 without Location. A 302 with Location and an
    // interim 100 have returned above, which leaves responded false and their bodies ignored.
    transfer->responded = true;
    curl_off_t length = -1;
    curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // curl gives -1 when the server stated no length; that becomes none, while a stated 0 stays 0.
    std::optional<std::uint64_t> stated;
    if (length >= 0) stated = static_cast<std::uint64_t>(length);
    if (auto outcome = transfer->handlers->on_response(status, stated); !outcome) {
        transfer->failure = DownloadFailure{DownloadFailureKind::Handler, outcome.message()};
        // Fewer bytes than received makes curl end the transfer.
        return 0;
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->responded) return size * count;  // the body of a redirect
    transfer->body_started = true;
    if (auto outcome = transfer->handlers->on_chunk(std::string_view(data, size * count)); !outcome) {
        transfer->failure = DownloadFailure{DownloadFailureKind::Handler, outcome.message()};
        return CURL_WRITEFUNC_ERROR;
    }
    return size * count;
}

// curl calls this while the transfer runs; a nonzero result aborts it.
int stop_when_requested(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->handlers->stop.stop_requested()) return 0;
    transfer->failure = DownloadFailure{DownloadFailureKind::Handler, "download stopped"};
    return 1;
}

}  // namespace

// The probe handle is freed on return and only shows that handles can be created. The client keeps
// nothing but its limits.
Result<Client> Client::build(Limits limits) {
    TRY(global_init());
    Easy probe(curl_easy_init());
    if (!probe) return Error{"curl_easy_init failed"};
    return Client(limits);
}

// Each call uses a handle of its own. Redirects are not followed, so a 302 comes back as the
// status, and a 404 or 500 is likewise a Response and not an error.
Result<Response> Client::get(const std::string& url, ReadBody read_body) const {
    Easy handle(curl_easy_init());
    if (!handle) return Error{"curl_easy_init failed"};
    char error_buffer[CURL_ERROR_SIZE] = {};
    common_options(handle.get(), url, error_buffer);
    // For curl a total limit of 0 means no limit, and a connect limit of 0 means its built-in
    // default.
    curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total.count()));
    Response response;
    if (read_body == ReadBody::Yes) {
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &append_body);
        curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &response.body);
    } else {
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &discard_body);
    }
    CURLcode code = curl_easy_perform(handle.get());
    if (code != CURLE_OK) return Error{curl_failure(code, error_buffer)};
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

std::string status_with_reason(long status) {
    static const std::pair<long, const char*> reasons[] = {
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"}, {206, "Partial Content"},
        {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {408, "Request Timeout"},
        {410, "Gone"}, {413, "Payload Too Large"}, {416, "Range Not Satisfiable"}, {429, "Too Many Requests"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"},
    };
    for (const auto& [code, reason] : reasons) {
        if (code == status) return fmt::format("{} {}", status, reason);
    }
    return fmt::format("{} <unknown status code>", status);
}

bool is_loopback_host(std::string_view host) {
    // The URL parser returns an IPv6 host in brackets, so "[::1]" must become "::1" before it can
    // be read as an address.
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    if (platform::equals_ignore_ascii_case(host, "localhost")) return true;
    return is_loopback_ip(host);
}

Status check_download_address(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    // With no flags set the parser demands a scheme, so an address without one is invalid and no
    // scheme is guessed.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return fail("invalid download address {}", url);
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
    // curl allocated both strings and curl_free must release them; a null pointer is left alone by
    // unique_ptr.
    std::unique_ptr<char, decltype(&curl_free)> scheme_owner(scheme, &curl_free), host_owner(host, &curl_free);
    std::string scheme_text = scheme != nullptr ? platform::to_lower_ascii(scheme) : "";
    if (scheme_text == "https") return ok();
    if (scheme_text == "http" && host != nullptr && is_loopback_host(host)) return ok();
    return fail("https is required for {}", url);
}

// None means the transfer completed, whatever the HTTP status: a 404 is a failure only if
// on_response returns an error for it.
std::optional<DownloadFailure> download(const std::string& url, std::chrono::seconds limit,
                                        const DownloadHandlers& handlers) {
    if (auto allowed = check_download_address(url); !allowed)
        return DownloadFailure{DownloadFailureKind::Refused, allowed.message()};
    if (auto initialised = global_init(); !initialised)
        return DownloadFailure{DownloadFailureKind::Transport, initialised.message()};
    Easy handle(curl_easy_init());
    if (!handle) return DownloadFailure{DownloadFailureKind::Transport, "curl_easy_init failed"};
    char error_buffer[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    transfer.handlers = &handlers;
    transfer.handle = handle.get();
    common_options(handle.get(), url, error_buffer);
    // The limit spans the whole transfer, redirects included, and 0 would mean no limit.
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT, static_cast<long>(limit.count()));
    curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle.get(), CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle.get(), CURLOPT_BUFFERSIZE, kDownloadBufferBytes);
    curl_easy_setopt(handle.get(), CURLOPT_PREREQFUNCTION, &check_hop);
    curl_easy_setopt(handle.get(), CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(handle.get(), CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle.get(), CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &transfer);
    // A default-constructed token can never be stopped, so the progress callback stays off for it.
    // curl calls the callback only when NOPROGRESS is 0.
    if (handlers.stop.stop_possible()) {
        curl_easy_setopt(handle.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle.get(), CURLOPT_XFERINFOFUNCTION, &stop_when_requested);
        curl_easy_setopt(handle.get(), CURLOPT_XFERINFODATA, &transfer);
    }
    CURLcode code = curl_easy_perform(handle.get());
    // Must come before the look at curl's code, which after a callback's abort would hide the real
    // reason behind a general error.
    if (transfer.failure) return transfer.failure;
    if (code == CURLE_OK) {
        if (!transfer.responded) return DownloadFailure{DownloadFailureKind::Transport, "no response"};
        return std::nullopt;
    }
    // The headers draw the line: a time-out after the final header block is a Body failure even if
    // no body byte arrived.
    auto kind = transfer.responded ? DownloadFailureKind::Body : DownloadFailureKind::Transport;
    return DownloadFailure{kind, curl_failure(code, error_buffer)};
}

}  // namespace vantro::infra::runtime::http
