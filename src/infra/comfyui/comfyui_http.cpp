/*
 * Performs one HTTP request at a time through libcurl's easy interface and turns the outcome into
 * a reply or an error text. make_curl_transport initialises libcurl and gives a new handle to a
 * CurlTransport, whose send resets that handle, sets its options again and blocks until the
 * transfer ends. During the transfer on_body and on_header fill an Exchange on send's stack; its
 * flags then help decide whether a failure belongs to the request or only to the body. The status
 * text helpers work without a handle.
 */
#include "infra/comfyui/comfyui_http.h"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

#include <fmt/format.h>

namespace vantro::infra::comfyui {
namespace {

void ensure_curl() {
    // call_once makes threads that create transports at the same time wait until a single global
    // initialisation is done.
    static std::once_flag started;
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view standard_reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "<unknown status code>";
    }
}

struct CurlHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Appends a header line; false when libcurl had no memory (the list stays as it was).
bool append_header(HeaderList& list, const char* line) {
    // Appending to a non-empty list returns the same head. Ownership is therefore released before
    // the reset; otherwise the reset would free the very list it is meant to keep.
    curl_slist* longer = curl_slist_append(list.get(), line);
    if (!longer) return false;
    (void)list.release();
    list.reset(longer);
    return true;
}

// What one exchange collected through libcurl's callbacks.
struct Exchange {
    std::string body;
    std::size_t max_body_bytes = 0;
    // Tells a transfer that on_body stopped at the limit from other failures, since libcurl itself
    // reports just a write error.
    bool body_too_large = false;
    // The blank line after the final answer's headers was seen: the status
    // stands and what goes wrong afterwards is a failure of the body.
    bool headers_complete = false;
};

// Called once per piece of the body, so the limit is checked against the running total before
// anything is appended. With a limit of 10 and 8 bytes held, 2 more are taken, while 3 more are
// refused whole and the 8 stay. Returning a number other than the bytes offered makes libcurl
// abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    if (exchange.body.size() + bytes > exchange.max_body_bytes) {
        exchange.body_too_large = true;
        return 0;
    }
    exchange.body.append(data, bytes);
    return bytes;
}

// libcurl passes one complete header line per call, without a terminating NUL, hence the view with
// an explicit length. For a 302 followed by a 200 the flag goes false, true, false, true, so it
// describes the latest answer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) exchange.headers_complete = false;  // a new answer (redirect, 100 Continue)
    if (line == "\r\n" || line == "\n") exchange.headers_complete = true;
    return size * count;
}

class CurlTransport final : public HttpTransport {
public:
    CurlTransport(std::unique_ptr<CURL, CurlHandleDeleter> handle, HttpLimits limits)
        : handle_(std::move(handle)), limits_(limits) {}

    Result<HttpReply> send(const HttpCall& call) override {
        CURL* curl = handle_.get();
        // Clears the options of the previous call, including its pointers into that call's stack,
        // but keeps open connections for reuse.
        curl_easy_reset(curl);
        Exchange exchange;
        exchange.max_body_bytes = limits_.max_body_bytes;
        char error_buffer[CURL_ERROR_SIZE] = {};

        curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
        // Keeps libcurl from using signals for its time-outs, which would affect the whole process
        // when several threads run.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect_timeout.count()));
        // Covers the whole transfer, connecting and redirects included. libcurl takes 0 as no
        // limit at all.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.total_timeout.count()));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);

        HeaderList headers;
        // No "Expect: 100-continue": the server would have to answer it before the body goes.
        bool built = append_header(headers, "Expect:");
        if (call.method == HttpMethod::Post) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            // libcurl does not copy this body, so `call` must stay unchanged until the transfer
            // ends. The explicit size on the next line lets the body contain NUL bytes, as an
            // uploaded image does.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
            if (!call.content_type.empty()) {
                const std::string line = "Content-Type: " + call.content_type;
                built = built && append_header(headers, line.c_str());
            }
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        if (!built) return fail("error building request for url ({}): out of memory", call.url);
        // Only the pointer is stored, so `headers` has to outlive curl_easy_perform.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

        const CURLcode code = curl_easy_perform(curl);
        // The buffer lives on this stack frame while the handle lives on, so the handle must let
        // go of it before send returns.
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
        // Stays 0 when no status line arrived, which the check further down relies on.
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

        HttpReply reply;
        reply.status = static_cast<int>(status);
        if (code == CURLE_OK) {
            reply.body = std::move(exchange.body);
            return reply;
        }
        // libcurl does not fill the buffer for every error; the generic text for the code stands
        // in then.
        std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
        if (exchange.body_too_large) detail = fmt::format("the body exceeds {} bytes", limits_.max_body_bytes);
        // Without a status, or with headers cut off midway, there is no usable answer and the call
        // fails. Otherwise the reply keeps its status and the partial body, with the reason in
        // body_error.
        if (status == 0 || !exchange.headers_complete)
            return fail("error sending request for url ({}): {}", call.url, detail);
        reply.body = std::move(exchange.body);
        reply.body_error = fmt::format("error reading the body of the answer from url ({}): {}", call.url, detail);
        return reply;
    }

private:
    std::unique_ptr<CURL, CurlHandleDeleter> handle_;
    HttpLimits limits_;
};

}  // namespace

Result<std::unique_ptr<HttpTransport>> make_curl_transport(HttpLimits limits) {
    // Must come before curl_easy_init, which would otherwise run the global initialisation itself,
    // outside the once flag.
    ensure_curl();
    std::unique_ptr<CURL, CurlHandleDeleter> handle(curl_easy_init());
    if (!handle) return fail("libcurl could not create a handle");
    return std::unique_ptr<HttpTransport>(std::make_unique<CurlTransport>(std::move(handle), limits));
}

std::string status_with_reason(int status) { return fmt::format("{} {}", status, standard_reason(status)); }

std::string status_error_text(int status, const std::string& url) {
    // The split is at 500: 499 reads "client", 500 reads "server".
    return fmt::format("HTTP status {} error ({}) for url ({})", status >= 500 ? "server" : "client",
                       status_with_reason(status), url);
}

}  // namespace vantro::infra::comfyui
