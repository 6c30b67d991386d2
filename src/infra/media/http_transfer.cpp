/*
 * Runs blocking HTTP exchanges on one libcurl easy handle each and sorts their failures into kinds
 * the callers can act on. Both public functions fill an Exchange, have prepare configure the
 * handle, and leave the transfer to perform. While it runs, libcurl calls on_header and on_body,
 * which record in the Exchange how far the reply came and why it was stopped. perform reads those
 * flags afterwards, because the library's own code cannot tell a refused status from a refused
 * sink.
 */
#include "infra/media/http_transfer.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace vantro::infra::media {
namespace {

void ensure_curl() {
    // The library's global set-up has to precede the first handle. Transfers that start together
    // on several threads wait here until the one initialisation is finished.
    static std::once_flag started;
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// State shared between the callbacks and perform for one transfer. Either body or sink is set: a
// non-null body means collect the reply whatever its status, a null one means stream to the sink,
// which must then be present.
struct Exchange {
    CURL* handle = nullptr;
    const std::function<bool(std::string_view)>* sink = nullptr;
    std::string* body = nullptr;
    bool head_arrived = false;
    bool status_refused = false;
    bool sink_refused = false;
};

// The head of the final response ends with an empty line; a redirect's head
// is followed by the next one, so only the last counts.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
        // Interim 1xx heads and 3xx redirects do not count. For a 302 followed by a 200, the flag
        // stays false after the first empty line and is set at the second, so a connection lost
        // between the two is still reported as BeforeResponse.
        if (status >= 200 && (status < 300 || status >= 400)) exchange->head_arrived = true;
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::string_view piece(data, size * count);
    // A collected body is kept for error statuses too, so the caller can read what the server said
    // about a 400 or 500.
    if (exchange->body != nullptr) {
        exchange->body->append(piece);
        return piece.size();
    }
    long status = 0;
    curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
    // The test comes before the sink sees a byte, so the page sent along with a 404 never ends up
    // in the downloaded data. Returning the error value makes curl_easy_perform stop with a write
    // error, and the flag preserves the real reason.
    if (status < 200 || status > 299) {
        exchange->status_refused = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (!(*exchange->sink)(piece)) {
        exchange->sink_refused = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return piece.size();
}

// Keeps what the handle refers to alive for the transfer. libcurl stores only pointers to the
// header list and the error buffer, so neither may be freed or reallocated while the transfer
// runs.
struct Prepared {
    std::unique_ptr<CURL, EasyDeleter> handle;
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    std::string error_buffer = std::string(CURL_ERROR_SIZE, '\0');
};

std::optional<HttpFailure> prepare(Prepared& prepared, std::string_view url, const RequestOptions& options,
                                   Exchange& exchange) {
    ensure_curl();
    prepared.handle.reset(curl_easy_init());
    if (!prepared.handle) return HttpFailure{HttpFailure::Kind::Client, "curl_easy_init failed"};
    CURL* handle = prepared.handle.get();
    exchange.handle = handle;
    // Gives the view a terminating zero. The local copy may end with this function because libcurl
    // duplicates string options when they are set.
    const std::string address(url);
    // The options are chained through one flag: after the first refusal the remaining calls in the
    // chain are skipped, and the single test at the end reports it.
    bool set = curl_easy_setopt(handle, CURLOPT_URL, address.c_str()) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // libcurl takes milliseconds, so the default of 180 seconds becomes 180000. A timeout of 0
    // means no time limit to libcurl.
    set = set && curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count() * 1000)) ==
                     CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, prepared.error_buffer.data()) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
    set = set && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
    if (!options.user_agent.empty())
        set = set && curl_easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str()) == CURLE_OK;
    for (const auto& header : options.headers) {
        curl_slist* extended = curl_slist_append(prepared.headers.get(), header.c_str());
        if (extended == nullptr) return HttpFailure{HttpFailure::Kind::Client, "out of memory for headers"};
        // Appending to a list that already has entries returns the same head pointer. Without the
        // release, reset would free that very list and then keep a dangling pointer. When
        // appending fails, the old list is still owned and is freed as usual.
        static_cast<void>(prepared.headers.release());
        prepared.headers.reset(extended);
    }
    if (prepared.headers) set = set && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, prepared.headers.get()) == CURLE_OK;
    if (!set) return HttpFailure{HttpFailure::Kind::Client, "the HTTP client refused its settings"};
    return std::nullopt;
}

std::string curl_text(CURLcode code, const std::string& error_buffer) {
    // The buffer has a fixed size filled with zeros, so reading it as a C string cuts it at the
    // end of the message. If libcurl wrote nothing there, the generic text for the code is used.
    const std::string detail(error_buffer.c_str());
    return detail.empty() ? std::string(curl_easy_strerror(code)) : detail;
}

HttpOutcome perform(Prepared& prepared, Exchange& exchange) {
    HttpOutcome outcome;
    const CURLcode code = curl_easy_perform(prepared.handle.get());
    curl_easy_getinfo(prepared.handle.get(), CURLINFO_RESPONSE_CODE, &outcome.status);
    if (code == CURLE_OK) {
        // A reply without a body never reaches on_body, so an empty 404 finishes as CURLE_OK and
        // has to be caught here. For a POST the status is only passed on, and judging it is left
        // to the caller.
        if (exchange.body == nullptr && (outcome.status < 200 || outcome.status > 299))
            outcome.failure = HttpFailure{HttpFailure::Kind::Status, {}};
        return outcome;
    }
    // Both refusals surface as the same libcurl write error, so the flags are consulted before the
    // code is interpreted. What remains is a transport failure, split by whether the final head
    // had arrived.
    if (exchange.status_refused) {
        outcome.failure = HttpFailure{HttpFailure::Kind::Status, {}};
    } else if (exchange.sink_refused) {
        outcome.failure = HttpFailure{HttpFailure::Kind::Sink, {}};
    } else {
        const auto kind = exchange.head_arrived ? HttpFailure::Kind::Body : HttpFailure::Kind::BeforeResponse;
        outcome.failure = HttpFailure{kind, curl_text(code, prepared.error_buffer)};
    }
    return outcome;
}

}  // namespace

HttpOutcome http_get_streamed(std::string_view url, const RequestOptions& options,
                              const std::function<bool(std::string_view)>& sink) {
    Prepared prepared;
    Exchange exchange;
    exchange.sink = &sink;
    if (auto failure = prepare(prepared, url, options, exchange)) return HttpOutcome{0, {}, std::move(failure)};
    curl_easy_setopt(prepared.handle.get(), CURLOPT_HTTPGET, 1L);
    return perform(prepared, exchange);
}

HttpOutcome http_post_multipart(std::string_view url, const RequestOptions& options, const MultipartFile& file) {
    Prepared prepared;
    Exchange exchange;
    std::string body;
    exchange.body = &body;
    if (auto failure = prepare(prepared, url, options, exchange)) return HttpOutcome{0, {}, std::move(failure)};
    // Declared after prepared, so it is destroyed before the handle it was created for, and not
    // until perform has returned.
    std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(prepared.handle.get()));
    if (!mime) return HttpOutcome{0, {}, HttpFailure{HttpFailure::Kind::Client, "curl_mime_init failed"}};
    curl_mimepart* part = curl_mime_addpart(mime.get());
    CURLcode code = part == nullptr ? CURLE_OUT_OF_MEMORY : curl_mime_name(part, file.part_name.c_str());
    if (code == CURLE_OK) code = curl_mime_filename(part, file.file_name.c_str());
    // The explicit size lets the file contain zero bytes. Each step runs only if the one before
    // succeeded, so code keeps the first failure.
    if (code == CURLE_OK) code = curl_mime_data(part, file.bytes.data(), file.bytes.size());
    if (code == CURLE_OK) code = curl_mime_type(part, file.content_type.c_str());
    if (code != CURLE_OK)
        return HttpOutcome{0, {}, HttpFailure{HttpFailure::Kind::Mime, curl_easy_strerror(code)}};
    if (curl_easy_setopt(prepared.handle.get(), CURLOPT_MIMEPOST, mime.get()) != CURLE_OK)
        return HttpOutcome{0, {}, HttpFailure{HttpFailure::Kind::Mime, "the HTTP client refused the multipart body"}};
    HttpOutcome outcome = perform(prepared, exchange);
    // The reply is handed over after a failed transfer as well, and may then hold just the part
    // that was received.
    outcome.body = std::move(body);
    return outcome;
}

}  // namespace vantro::infra::media
