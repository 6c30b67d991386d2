// A stand-in for the maker's cloud service: an HTTP server on a loopback port,
// in the test's own process, answering the cloud's endpoints under a base path
// ("/api") with the wire records the client expects. Tests set what each
// endpoint serves, script failures (a status, a slow answer, a body cut off,
// a body that is not the record), and read back every request it received,
// headers included. A gate holds an endpoint's requests until the test lets
// them go on.
//
// Endpoints are registered by method and path below the base; the catalog,
// product option, text-recognition, asset-library prompt and release check
// ones are built in; a test adds any other endpoint with `route`. Pages of
// the website, which lives on the same origin outside the base path, are
// added with `route_site`.
//
// Answers to a browser carry CORS headers for the origins the cloud lets in:
// loopback http origins (the serve mode's page) and "vantro://localhost"
// (the window's page), unless a test refuses one; a refused origin gets an
// answer without them, which the browser then withholds from the page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

namespace vantro::testing {

// One part of a multipart body, as it came.
struct RecordedPart {
    std::string name;
    std::string file_name;  // empty when the part has none
    std::string content_type;  // empty when the part states none
    // The content, unless it was longer than the double keeps
    // (`CloudDouble::keep_part_bytes_up_to`): then empty, and only the
    // length and the digest tell what came.
    std::string bytes;
    std::size_t length = 0;
    std::string sha256 = {};  // of the content, lower-case hex

    // Same name, file name, type and content. A part a test writes holds only
    // its bytes; one the double recorded is compared by length and digest.
    bool operator==(const RecordedPart& other) const;
};

// The SHA-256 digest of `bytes` in lower-case hex.
std::string sha256_hex(std::string_view bytes);

struct RecordedRequest {
    std::string method;
    std::string path;  // below the base path, without the query: "/products/catalog"
    std::string target;  // the whole request target as received: "/api/products/catalog?clientVersion=1.0.0"
    std::multimap<std::string, std::string> query;
    httplib::Headers headers;
    std::string body;  // empty for a multipart body: see `parts`
    // The parts of a multipart body in the order they were sent (read as
    // they arrive, not from the server's name-sorted map).
    std::vector<RecordedPart> parts;

    // The first header of that name (any letter case), or none.
    std::optional<std::string> header(const std::string& name) const;
    std::optional<std::string> query_value(const std::string& key) const;
};

struct CloudAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // Waits this long before anything is sent (less when the double stops).
    std::chrono::milliseconds delay{0};
    // Announces the whole body but sends only this many bytes, then closes.
    std::optional<std::size_t> cut_after;
    // Closes the connection once the request has arrived, before any answer.
    bool hang_up = false;
    // Sends the status and the headers, announcing the whole body, then
    // nothing until the endpoint is released (then the body) or the double
    // stops (then the connection closes).
    bool stall_body = false;
    // The request's "Authorization" header value is appended to the body, as
    // a gateway that repeats the request in its error page does.
    bool echo_authorization = false;

    static CloudAnswer json(std::string body, int status = 200);
    static CloudAnswer status_only(int status, std::string body = {});
    static CloudAnswer slow(std::chrono::milliseconds delay, CloudAnswer answer);
    static CloudAnswer cut_off(std::string body, std::size_t sent_bytes);
    static CloudAnswer redirect(int status, std::string location);
    static CloudAnswer closed();
    static CloudAnswer stalled_body(CloudAnswer answer);
    // "upstream refused the request; it carried Authorization: Bearer …" as text.
    static CloudAnswer echoing_authorization(int status);
};

class CloudDouble {
public:
    using Handler = std::function<CloudAnswer(const RecordedRequest&)>;

    explicit CloudDouble(std::string base_path = "/api");
    ~CloudDouble();
    CloudDouble(const CloudDouble&) = delete;
    CloudDouble& operator=(const CloudDouble&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:{port}{base path}": the client's cloud API base address.
    std::string base_url() const;
    // "http://127.0.0.1:{port}" without the base path.
    std::string origin() const;

    // What GET {base}/products/catalog serves: a catalog snapshot as JSON
    // text. At first the empty catalog.
    void set_catalog(std::string json);
    // What GET {base}/products/runtime-env-configs serves: a JSON array of
    // runtime environment entries. At first the empty list.
    void set_runtime_env_configs(std::string json);
    // What GET {base}/products/options/{key} serves for that key (the path
    // segment as decoded): a product option list as JSON text. A key never
    // set is answered 404 with the cloud's message.
    void set_product_option(const std::string& option_key, std::string json);
    // What POST {base}/ocr/workspace answers at first: no lines.
    static constexpr std::string_view kEmptyOcrResult = R"({"texts":[],"regions":[]})";
    // What POST {base}/analysis/asset-library-image-prompt and
    // .../asset-library-video-prompt answer: {"prompt": prompt}. At first
    // kDefaultAssetPrompt.
    void set_asset_library_prompt(std::string prompt);
    static constexpr std::string_view kDefaultAssetPrompt = "a reusable prompt";
    static constexpr std::string_view kImagePromptPath = "/analysis/asset-library-image-prompt";
    static constexpr std::string_view kVideoPromptPath = "/analysis/asset-library-video-prompt";
    // What GET {base}/releases/check answers, whatever the query: an
    // AppReleaseCheck as JSON text. At first kNoRelease.
    void set_release_check(std::string json);
    static constexpr std::string_view kNoRelease = R"({"hasUpdate":false})";
    // What POST {base}{path} of an analysis endpoint answers a request that
    // has all its parts (see cloud_analysis_routes.h): JSON text. At first
    // the endpoint's own valid reply. Any other POST below "/analysis/" is
    // answered 401 for a blank bearer (the gateway checks it first), else 404.
    void set_analysis_reply(const std::string& path, std::string json);

    // Answers the endpoint gives to its next requests, in order; afterwards
    // it answers normally again.
    void queue(const std::string& method, const std::string& path, std::vector<CloudAnswer> answers);
    // An answer the endpoint gives to every request from now on; none
    // restores its normal answer.
    void always(const std::string& method, const std::string& path, std::optional<CloudAnswer> answer);
    // Requests to the endpoint wait once their head has arrived, before their
    // body is read, until `release`; a held request is recorded and answered
    // when it goes on. The double's stop also lets them go (unanswered).
    void hold(const std::string& method, const std::string& path);
    // Lets the endpoint's held requests and stalled bodies go on; later
    // requests are no longer held.
    void release(const std::string& method, const std::string& path);
    std::size_t held_count(const std::string& method, const std::string& path) const;
    // Waits until `count` requests to the endpoint are held at once; false
    // when that did not happen within `timeout`.
    bool wait_for_held(const std::string& method, const std::string& path, std::size_t count,
                       std::chrono::milliseconds timeout) const;
    // Parts longer than this keep only their length and digest, so a test can
    // send a file of any size without the double holding it. At first every
    // part keeps its bytes.
    void keep_part_bytes_up_to(std::size_t bytes);

    // Serves another endpoint.
    void route(const std::string& method, const std::string& path, Handler handler);
    // Serves every path below `prefix` ("/products/options/") that no
    // endpoint of its own answers.
    void route_below(const std::string& method, const std::string& prefix, Handler handler);
    // Serves a page of the website: `path` is the whole path ("/contact"),
    // outside the base path.
    void route_site(const std::string& method, const std::string& path, Handler handler);

    // ---- CORS ----
    // Answers to this origin carry no CORS headers from now on (preflights
    // included); `admit_origin` takes that back.
    // While on, every request (the API, the website pages, CORS preflights)
    // is recorded and its connection shut before any answer, as a client
    // meets a service it cannot reach.
    void set_offline(bool offline);

    void refuse_origin(const std::string& origin);
    void admit_origin(const std::string& origin);
    // Whether answers to a request from `origin` carry CORS headers.
    bool admits_origin(const std::string& origin) const;
    // Every `Origin` header received, preflights included, in order.
    std::vector<std::string> origins() const;
    static constexpr std::string_view kWindowOrigin = "vantro://localhost";
    // The headers a page's request may carry.
    static constexpr std::string_view kAllowedRequestHeaders = "Content-Type, x-locale, Authorization";

    // Every request whose body arrived whole, in the order they arrived.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& path) const;
    // Waits until a request to the endpoint has arrived (counting those
    // already recorded); false when none came within `timeout`.
    bool wait_for_request(const std::string& method, const std::string& path, std::chrono::milliseconds timeout) const;
    // Forgets the requests and origins recorded so far.
    void clear_requests();

    static constexpr std::string_view kEmptyCatalog = R"({"products":[],"productPackages":[]})";

private:
    struct Endpoint {
        Handler handler;
        std::deque<CloudAnswer> queued;
        std::optional<CloudAnswer> always;
    };

    struct Gate {
        bool holding = false;
        std::size_t held = 0;
        std::uint64_t releases = 0;  // counts `release` calls, which stalled bodies wait for
    };

    void dispatch(const httplib::Request& request, std::string body, std::vector<RecordedPart> parts,
                  httplib::Response& response);
    // Answers a CORS preflight: the headers for an admitted origin, none otherwise.
    void preflight(const httplib::Request& request, httplib::Response& response);
    // Adds the CORS headers an answer to this request carries, if any.
    void add_cors_headers(const httplib::Request& request, httplib::Response& response) const;
    // Waits `delay`, or less when the double stops meanwhile.
    void wait_unless_stopping(std::chrono::milliseconds delay);
    // Waits while the request's endpoint is held; false when the double stops.
    bool pass_gate(const std::string& method, const std::string& path);
    // Waits for the endpoint's next release after `seen` releases; false when the double stops.
    bool wait_for_release(const std::pair<std::string, std::string>& endpoint, std::uint64_t seen);
    // Answers with `body` announced and held back until the endpoint has been
    // released more than `seen` times.
    void stall_body(const std::pair<std::string, std::string>& endpoint, std::uint64_t seen, std::string body,
                    const std::string& content_type, httplib::Response& response);
    // The request's path below the base path (the whole path when outside it).
    std::string path_below_base(const std::string& path) const;
    Endpoint& endpoint(const std::string& method, const std::string& path);
    struct RouteBelow {
        std::string method;
        std::string prefix;
        Handler handler;
    };
    // The handler of the longest prefix that holds the path; call under the mutex.
    Handler handler_below(const std::string& method, const std::string& path) const;

    std::string base_path_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Endpoint> endpoints_;
    std::map<std::pair<std::string, std::string>, Handler> site_pages_;
    std::set<std::string> refused_origins_;
    std::vector<std::string> origins_;
    std::vector<RouteBelow> routes_below_;
    std::vector<RecordedRequest> requests_;
    mutable std::condition_variable request_arrived_;
    std::string catalog_json_{kEmptyCatalog};
    std::string runtime_env_json_ = "[]";
    std::map<std::string, std::string> product_options_;
    std::string asset_prompt_{kDefaultAssetPrompt};
    std::string release_check_json_{kNoRelease};
    std::map<std::string, std::string> analysis_replies_;
    std::map<std::pair<std::string, std::string>, Gate> gates_;
    std::size_t keep_part_bytes_up_to_ = std::numeric_limits<std::size_t>::max();
    bool stopping_ = false;
    bool offline_ = false;
    // Stopping, gates held, released and passed.
    mutable std::condition_variable changed_;
};

}  // namespace vantro::testing
