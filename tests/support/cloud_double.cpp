/*
 * Runs an HTTP server on a loopback port that records the requests it gets and answers them from
 * what a test has scripted. A request other than OPTIONS first passes its gate, is then recorded
 * in `dispatch`, gets an answer chosen under `mutex_`, and only after that, with the mutex free,
 * runs its handler and any delay, hang-up, stall or cut. Test threads and server threads share the
 * scripts, gates and records under `mutex_`; `request_arrived_` wakes those waiting for a record,
 * `changed_` those waiting on gates, releases, delays or the end. The constructor sets up its
 * routes before the server thread starts, and the destructor raises `stopping_` before it stops
 * the server.
 */
#include "support/cloud_double.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "support/cloud_analysis_routes.h"

namespace vantro::testing {

namespace {

// Two hex digits per byte and the terminating zero: a digest of 32 bytes needs 65 characters.
std::string hex_of(const unsigned char (&digest)[crypto_hash_sha256_BYTES]) {
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hex_of(digest);
}

// Contents are compared by length and digest, not by bytes, since a recorded part over the keep
// limit has lost its bytes. A part without a digest, as a test may write it by hand, is measured
// and hashed here from `bytes`; its `length` field is then not looked at.
bool RecordedPart::operator==(const RecordedPart& other) const {
    auto content = [](const RecordedPart& part) {
        if (part.sha256.empty()) return std::pair(part.bytes.size(), sha256_hex(part.bytes));
        return std::pair(part.length, part.sha256);
    };
    return name == other.name && file_name == other.file_name && content_type == other.content_type &&
           content(*this) == content(other);
}

// None means the header was not sent; one sent without a value comes back as an empty string.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> RecordedRequest::query_value(const std::string& key) const {
    auto found = query.find(key);
    if (found == query.end()) return std::nullopt;
    return found->second;
}

CloudAnswer CloudAnswer::json(std::string body, int status) {
    CloudAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

CloudAnswer CloudAnswer::status_only(int status, std::string body) {
    CloudAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.content_type = "text/plain";
    return answer;
}

// Takes a finished answer and only adds the wait, so it combines with the other makers:
// `slow(delay, closed())` hangs up after the delay.
CloudAnswer CloudAnswer::slow(std::chrono::milliseconds delay, CloudAnswer answer) {
    answer.delay = delay;
    return answer;
}

// The reply announces the whole body but carries only its first `sent_bytes`: six bytes cut after
// four claim a length of 6 and end after 4. A count beyond the body's size sends the whole body.
CloudAnswer CloudAnswer::cut_off(std::string body, std::size_t sent_bytes) {
    CloudAnswer answer;
    answer.body = std::move(body);
    answer.cut_after = sent_bytes;
    return answer;
}

CloudAnswer CloudAnswer::redirect(int status, std::string location) {
    CloudAnswer answer;
    answer.status = status;
    answer.content_type = "text/plain";
    answer.headers.emplace_back("Location", std::move(location));
    return answer;
}

CloudAnswer CloudAnswer::closed() {
    CloudAnswer answer;
    answer.hang_up = true;
    return answer;
}

CloudAnswer CloudAnswer::stalled_body(CloudAnswer answer) {
    // The wait sits in the content provider, which is asked for bytes; with no bytes to ask for,
    // nothing would wait.
    if (answer.body.empty()) throw std::invalid_argument("only a body that has bytes can stall");
    answer.stall_body = true;
    return answer;
}

// The body ends in an open sentence on purpose: `dispatch` appends the request's own Authorization
// value to it, or nothing if the request had none.
CloudAnswer CloudAnswer::echoing_authorization(int status) {
    CloudAnswer answer = status_only(status, "upstream refused the request; it carried Authorization: ");
    answer.echo_authorization = true;
    return answer;
}

namespace {

// Enough threads for every request a test holds at a gate at once, beside
// the ones it still expects answers to meanwhile (and idle kept-alive
// connections, which hold a thread each for a while).
constexpr std::size_t kServerThreads = 48;

// The parts of a multipart body as they arrive: each part's digest is taken
// piece by piece, and its bytes are kept only up to the limit, so a part of
// any size costs the double no memory.
class PartCollector {
public:
    explicit PartCollector(std::size_t keep_up_to) : keep_up_to_(keep_up_to) {}

    // One hash state serves all parts in turn, so the digest of the previous part must be taken
    // before the state is started afresh.
    void begin(const httplib::MultipartFormData& part) {
        finish_part();
        parts_.push_back({part.name, part.filename, part.content_type, {}});
        crypto_hash_sha256_init(&state_);
        open_ = true;
    }

    // Data belongs to the part begun last, so `begin` must have been called before.
    void add(const char* data, std::size_t length) {
        RecordedPart& part = parts_.back();
        crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(data), length);
        part.length += length;
        // Bytes are kept whole or not at all, never as a shortened front. With a limit of 10, a
        // first piece of 6 is kept; a second piece of 6 brings the length to 12 and empties
        // `bytes`. The length only grows, so nothing is appended again, while length and digest go
        // on covering the full part.
        if (part.length <= keep_up_to_) {
            part.bytes.append(data, length);
        } else if (!part.bytes.empty()) {
            // Swapping with a fresh string gives the memory back, which `clear()` need not do.
            std::string().swap(part.bytes);
        }
    }

    // Closes the last part, which no further `begin` would do, and moves the parts out; the
    // collector is not to be used again.
    std::vector<RecordedPart> finish() {
        finish_part();
        return std::move(parts_);
    }

private:
    void finish_part() {
        // Without an open part there is no running hash to finish and perhaps no element for
        // `back()`, as in the first `begin` or a body without parts.
        if (!open_) return;
        open_ = false;
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&state_, digest);
        parts_.back().sha256 = hex_of(digest);
    }

    std::size_t keep_up_to_;
    std::vector<RecordedPart> parts_;
    crypto_hash_sha256_state state_{};
    bool open_ = false;
};

// Blank means no header, another scheme, or nothing but spaces and tabs after the scheme: "Bearer
// " is blank, "Bearer abc" is not. The scheme is matched with its case, so "bearer abc" counts as
// blank too.
bool double_blank_bearer(const RecordedRequest& request) {
    const auto value = request.header("Authorization");
    if (!value) return true;
    std::string_view text = *value;
    if (!text.starts_with("Bearer")) return true;
    text.remove_prefix(6);
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

CloudAnswer double_unauthorized() {
    return CloudAnswer::json(R"({"code":401,"message":"missing or invalid access token"})", 401);
}

// The 400 a request gets for the first part that breaks the endpoint's rules, if any.
std::optional<CloudAnswer> refused_part(const RecordedRequest& request, const AnalysisRoute& route) {
    auto refuse = [](std::string message) {
        return CloudAnswer::json(nlohmann::json{{"code", 400}, {"message", std::move(message)}}.dump(), 400);
    };
    // The route's own order decides which part is named when several break the rules. Parts the
    // route does not list are not looked at, and of parts with the same name only the first is
    // checked.
    for (const auto& required : route.always_sent) {
        auto found = std::find_if(request.parts.begin(), request.parts.end(),
                                  [&](const RecordedPart& part) { return part.name == required.name; });
        const std::string name(required.name);
        if (found == request.parts.end()) return refuse("missing part " + name);
        // The file name alone tells a file from a text; a content type on a part without a file
        // name does not make it a file.
        const bool is_file = !found->file_name.empty();
        if (required.kind == PartKind::Text) {
            if (is_file) return refuse("part " + name + " must be a text");
            continue;
        }
        if (!is_file) return refuse("part " + name + " must be a file");
        const bool image = found->content_type.starts_with("image/");
        const bool video = found->content_type.starts_with("video/");
        if (required.kind == PartKind::Image && !image) return refuse("part " + name + " must be an image");
        if (required.kind == PartKind::Video && !video && !image) return refuse("part " + name + " must be a video");
    }
    return std::nullopt;
}

// Ports are stored in network byte order and turned into the host's, so they compare with the
// numbers the server library reports. Other address families, such as Unix sockets, give -1, which
// matches no port.
int port_of(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// The server's library hands a handler no socket, so the connection is found
// among the process's descriptors by its two ports and shut, which the
// client sees as a connection closed before any answer.
void shut_connection(int local_port, int remote_port) {
    // If the list cannot be opened, the connection is left as it is.
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (descriptors == nullptr) return;
    while (const dirent* entry = ::readdir(descriptors)) {
        // The entries "." and ".." read as 0 and are skipped together with the three standard
        // streams.
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2) continue;
        sockaddr_storage local{}, peer{};
        socklen_t local_length = sizeof local, peer_length = sizeof peer;
        // Files and pipes drop out here because they are no sockets; the listening socket drops
        // out at the next check because it has no peer.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) continue;
        // Both ports must match in this direction. A client in the same process holds the other
        // end with the two ports swapped, so its socket is not touched. The descriptor is shut
        // down but not closed: the server library still owns it and closes it, and closing it here
        // could free its number for reuse too early.
        if (port_of(local) == local_port && port_of(peer) == remote_port) ::shutdown(fd, SHUT_RDWR);
    }
    ::closedir(descriptors);
}

}  // namespace

CloudDouble::CloudDouble(std::string base_path) : base_path_(std::move(base_path)) {
    // `dispatch` calls handlers with `mutex_` free, so a handler that reads shared state takes the
    // lock itself.
    route("GET", "/products/catalog", [this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        return CloudAnswer::json(catalog_json_);
    });
    route("GET", "/products/runtime-env-configs", [this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        return CloudAnswer::json(runtime_env_json_);
    });
    route_below("GET", "/products/options/", [this](const RecordedRequest& request) {
        // The key is whatever follows the prefix: "/products/options/size" asks for "size".
        const std::string key = request.path.substr(std::string_view("/products/options/").size());
        std::lock_guard lock(mutex_);
        auto found = product_options_.find(key);
        if (found == product_options_.end())
            return CloudAnswer::json(R"({"code":404,"message":"product option not found"})", 404);
        return CloudAnswer::json(found->second);
    });

    route("POST", "/ocr/workspace", [](const RecordedRequest&) { return CloudAnswer::json(std::string(kEmptyOcrResult)); });
    // The prompt is plain text and is escaped by `dump()`; the other setters take finished JSON
    // that is sent as it stands.
    auto prompt = [this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        return CloudAnswer::json(nlohmann::json{{"prompt", asset_prompt_}}.dump());
    };
    route("POST", std::string(kImagePromptPath), prompt);
    route("POST", std::string(kVideoPromptPath), prompt);
    for (const auto& analysis : analysis_routes()) {
        const std::string path(analysis.path);
        analysis_replies_[path] = std::string(analysis.default_reply);
        // The route is captured by reference, which holds because `analysis_routes()` returns a
        // reference to its list; that list must outlive the double. The path is copied as a
        // string, since it is the key under which `set_analysis_reply` stores a new reply.
        route("POST", path, [this, &analysis, path](const RecordedRequest& request) {
            if (double_blank_bearer(request)) return double_unauthorized();
            if (auto refused = refused_part(request, analysis)) return *refused;
            std::lock_guard lock(mutex_);
            return CloudAnswer::json(analysis_replies_[path]);
        });
    }
    // The bearer is checked before the path is looked at, as the cloud's gateway does.
    route_below("POST", "/analysis/", [](const RecordedRequest& request) {
        if (double_blank_bearer(request)) return double_unauthorized();
        return CloudAnswer::status_only(404, "no such endpoint");
    });
    route("GET", "/releases/check", [this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        return CloudAnswer::json(release_check_json_);
    });

    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        // The gate comes before the record, so a held request shows in `held_count` but not yet in
        // `requests()`. A false result means the double is stopping, and the client then sees a
        // closed connection instead of an answer.
        if (!pass_gate(request.method, path_below_base(request.path))) {
            shut_connection(request.local_port, request.remote_port);
            return;
        }
        dispatch(request, request.body, {}, response);
    };
    server_.Get(".*", handler);
    // Bodies are read here as they arrive, so multipart parts keep the order they were sent in.
    server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader& reader) {
        // A held POST waits here with its body still unread.
        if (!pass_gate(request.method, path_below_base(request.path))) {
            shut_connection(request.local_port, request.remote_port);
            return;
        }
        std::string body;
        std::vector<RecordedPart> parts;
        bool whole = false;
        if (request.is_multipart_form_data()) {
            // The limit is read once per request inside a lambda called on the spot, so the mutex
            // is not held while the body comes in.
            PartCollector collector([this] {
                std::lock_guard lock(mutex_);
                return keep_part_bytes_up_to_;
            }());
            whole = reader(
                [&](const httplib::MultipartFormData& part) {
                    collector.begin(part);
                    return true;
                },
                [&](const char* data, std::size_t length) {
                    collector.add(data, length);
                    return true;
                });
            parts = collector.finish();
        } else {
            whole = reader([&](const char* data, std::size_t length) {
                body.append(data, length);
                return true;
            });
        }
        // A body that broke off is no request the cloud would act on.
        if (!whole) return;
        dispatch(request, std::move(body), std::move(parts), response);
    });
    server_.Put(".*", handler);
    server_.Patch(".*", handler);
    server_.Delete(".*", handler);
    server_.Options(".*", [this](const httplib::Request& request, httplib::Response& response) {
        preflight(request, response);
    });
    server_.set_post_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        add_cors_headers(request, response);
    });

    // The server owns and deletes the pool. A held, delayed or stalled request blocks its thread
    // for the whole wait, hence the large number.
    server_.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // The library listens with a queue of five connections. Twenty connects
    // at once on a busy machine overflow it, and the kernel drops the rest,
    // which their clients try again only seconds later, doubling each time:
    // the same socket listens again with the system's own queue length.
    socket_t listening = INVALID_SOCKET;
    // A callback of one's own replaces the library's default, so the default options are applied
    // here by hand before the socket is noted.
    server_.set_socket_options([&listening](socket_t socket) {
        httplib::default_socket_options(socket);
        listening = socket;
    });
    // The system picks a free port, so several doubles can run side by side.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // The callback above refers to a local variable of this constructor and must not stay behind
    // in the server.
    server_.set_socket_options(httplib::default_socket_options);
    if (port_ <= 0) throw std::runtime_error("cloud double could not bind a loopback port");
    if (::listen(listening, SOMAXCONN) != 0)
        throw std::runtime_error("cloud double could not lengthen its listen queue");
    // The wait that follows keeps the constructor from returning before the server runs; the
    // destructor's `stop()` has an effect only on a running server, and the join would otherwise
    // not end.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// `stopping_` has to be set and announced first. Requests at a gate, in a delay or in a stalled
// body each occupy a server thread until they see it, and the join waits for those threads.
CloudDouble::~CloudDouble() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string CloudDouble::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string CloudDouble::base_url() const { return origin() + base_path_; }

namespace {

// A loopback http origin ("http://127.0.0.1:5173", "http://localhost"), as
// the serve mode's page has.
bool is_loopback_http_origin(std::string_view origin) {
    for (std::string_view host : {"http://127.0.0.1", "http://localhost"}) {
        if (!origin.starts_with(host)) continue;
        std::string_view rest = origin.substr(host.size());
        if (rest.empty()) return true;
        if (rest.front() != ':' || rest.size() == 1) return false;
        return rest.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
    }
    return false;
}

}  // namespace

void CloudDouble::refuse_origin(const std::string& origin) {
    std::lock_guard lock(mutex_);
    refused_origins_.insert(origin);
}

// Only takes back a refusal; an origin that `admits_origin` does not know stays unadmitted.
void CloudDouble::admit_origin(const std::string& origin) {
    std::lock_guard lock(mutex_);
    refused_origins_.erase(origin);
}

bool CloudDouble::admits_origin(const std::string& origin) const {
    std::lock_guard lock(mutex_);
    // A refusal outranks the general rule, so a test can shut out even the window's own origin.
    if (refused_origins_.contains(origin)) return false;
    return origin == kWindowOrigin || is_loopback_http_origin(origin);
}

// One entry per recorded request that named an origin, preflights included, in order of recording
// and with repeats.
std::vector<std::string> CloudDouble::origins() const {
    std::lock_guard lock(mutex_);
    return origins_;
}

void CloudDouble::add_cors_headers(const httplib::Request& request, httplib::Response& response) const {
    // The answer depends on the origin, so no cache may hand it to another.
    response.set_header("Vary", "Origin");
    if (!request.has_header("Origin")) return;
    const std::string origin = request.get_header_value("Origin");
    // An origin that is not admitted still gets its status and body; without the allow header the
    // browser withholds them from the page.
    if (!admits_origin(origin)) return;
    response.set_header("Access-Control-Allow-Origin", origin);
}

// Preflights are recorded like other requests but pass no gate and use up no queued answer, so a
// hold or a script on an endpoint does not disturb them.
void CloudDouble::preflight(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    recorded.path = path_below_base(request.path);
    recorded.query = {request.params.begin(), request.params.end()};
    recorded.headers = request.headers;
    bool offline = false;
    {
        std::lock_guard lock(mutex_);
        if (request.has_header("Origin")) origins_.push_back(request.get_header_value("Origin"));
        requests_.push_back(std::move(recorded));
        // The flag is copied so that the connection is shut after the mutex is released.
        offline = offline_;
    }
    request_arrived_.notify_all();
    if (offline) return shut_connection(request.local_port, request.remote_port);
    response.status = 204;
    // A refused origin also gets the 204; the missing allow headers are what make the browser give
    // up.
    if (!request.has_header("Origin") || !admits_origin(request.get_header_value("Origin"))) return;
    response.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    response.set_header("Access-Control-Allow-Headers", std::string(kAllowedRequestHeaders));
}

// Requests that arrive offline are still recorded and then closed without an answer. They leave
// the queued answers in place for when the double is online again.
void CloudDouble::set_offline(bool offline) {
    std::lock_guard lock(mutex_);
    offline_ = offline;
}

void CloudDouble::set_catalog(std::string json) {
    std::lock_guard lock(mutex_);
    catalog_json_ = std::move(json);
}

void CloudDouble::set_runtime_env_configs(std::string json) {
    std::lock_guard lock(mutex_);
    runtime_env_json_ = std::move(json);
}

void CloudDouble::set_product_option(const std::string& option_key, std::string json) {
    std::lock_guard lock(mutex_);
    product_options_[option_key] = std::move(json);
}

void CloudDouble::set_asset_library_prompt(std::string prompt) {
    std::lock_guard lock(mutex_);
    asset_prompt_ = std::move(prompt);
}

void CloudDouble::set_release_check(std::string json) {
    std::lock_guard lock(mutex_);
    release_check_json_ = std::move(json);
}

void CloudDouble::set_analysis_reply(const std::string& path, std::string json) {
    std::lock_guard lock(mutex_);
    analysis_replies_[path] = std::move(json);
}

// Other news on `changed_`, such as a release, wakes the wait but does not end it; only the delay
// running out or `stopping_` does. The mutex is free meanwhile.
void CloudDouble::wait_unless_stopping(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, delay, [this] { return stopping_; });
}

// With the base "/api", "/api/products/catalog" becomes "/products/catalog", and "/index.html"
// stays as it is. The result does not tell whether the base was there, so `dispatch` checks the
// request's full path for that.
std::string CloudDouble::path_below_base(const std::string& path) const {
    return path.starts_with(base_path_) ? path.substr(base_path_.size()) : path;
}

bool CloudDouble::pass_gate(const std::string& method, const std::string& path) {
    std::unique_lock lock(mutex_);
    auto found = gates_.find({method, path});
    if (found == gates_.end() || !found->second.holding) return !stopping_;
    Gate& gate = found->second;
    // The count is announced so that `wait_for_held` notices the arrival. The reference to the
    // gate stays good through the wait because gates are never erased.
    gate.held += 1;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !gate.holding || stopping_; });
    gate.held -= 1;
    changed_.notify_all();
    return !stopping_;
}

// Compares a count instead of waiting for a signal: if `seen` is 2 and a release has already made
// it 3, the wait ends at once. A release that comes between the record and this call is therefore
// not lost.
bool CloudDouble::wait_for_release(const std::pair<std::string, std::string>& endpoint, std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return gates_[endpoint].releases != seen || stopping_; });
    return !stopping_;
}

void CloudDouble::stall_body(const std::pair<std::string, std::string>& endpoint, std::uint64_t seen,
                             std::string body, const std::string& content_type, httplib::Response& response) {
    // The library calls the provider after this method has returned, so body and flag live in
    // shared pointers. The flag lets only the first call wait; later pieces of the same body go
    // straight out.
    auto shared_body = std::make_shared<std::string>(std::move(body));
    auto released = std::make_shared<bool>(false);
    response.set_content_provider(
        shared_body->size(), content_type.c_str(),
        [this, endpoint, seen, shared_body, released](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (!*released) {
                // The head is out by now; the body waits.
                if (!wait_for_release(endpoint, seen)) return false;
                *released = true;
            }
            sink.write(shared_body->data() + offset, std::min(length, shared_body->size() - offset));
            return true;
        });
}

// Affects requests that reach the gate from now on; those already past it run on.
void CloudDouble::hold(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    gates_[{method, path}].holding = true;
}

void CloudDouble::release(const std::string& method, const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        Gate& gate = gates_[{method, path}];
        gate.holding = false;
        // Counted even if nothing was held, because stalled bodies of this endpoint wait for the
        // count, not for `holding`.
        gate.releases += 1;
    }
    changed_.notify_all();
}

std::size_t CloudDouble::held_count(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = gates_.find({method, path});
    return found == gates_.end() ? 0 : found->second.held;
}

// Counts requests waiting at the same moment, not arrivals in total, so call it before `release`,
// which lets the number fall again. False means the timeout passed first.
bool CloudDouble::wait_for_held(const std::string& method, const std::string& path, std::size_t count,
                                std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        auto found = gates_.find({method, path});
        return found != gates_.end() && found->second.held >= count;
    });
}

// Holds for multipart requests whose body starts to be read after this call.
void CloudDouble::keep_part_bytes_up_to(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    keep_part_bytes_up_to_ = bytes;
}

// Creates the entry if there is none and takes no lock: the caller must hold `mutex_`.
CloudDouble::Endpoint& CloudDouble::endpoint(const std::string& method, const std::string& path) {
    return endpoints_[{method, path}];
}

// Each request takes one answer from the front. Queued answers go before the `always` answer, and
// that goes before the handler.
void CloudDouble::queue(const std::string& method, const std::string& path, std::vector<CloudAnswer> answers) {
    std::lock_guard lock(mutex_);
    auto& target = endpoint(method, path);
    for (auto& answer : answers) target.queued.push_back(std::move(answer));
}

// None removes the standing answer, and the endpoint's handler is used again.
void CloudDouble::always(const std::string& method, const std::string& path, std::optional<CloudAnswer> answer) {
    std::lock_guard lock(mutex_);
    endpoint(method, path).always = std::move(answer);
}

void CloudDouble::route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    endpoint(method, path).handler = std::move(handler);
}

// Site pages lie outside the base path, so `path` is the full path of the request here.
void CloudDouble::route_site(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    site_pages_[{method, path}] = std::move(handler);
}

void CloudDouble::route_below(const std::string& method, const std::string& prefix, Handler handler) {
    std::lock_guard lock(mutex_);
    routes_below_.push_back({method, prefix, std::move(handler)});
}

// The longest matching prefix wins: "/products/options/size" goes to "/products/options/" even if
// "/products/" is registered as well. Between equal prefixes the one registered first stays. The
// caller must hold `mutex_`; the handler is returned as a copy so that it can run after the lock
// is gone.
CloudDouble::Handler CloudDouble::handler_below(const std::string& method, const std::string& path) const {
    const RouteBelow* best = nullptr;
    for (const auto& route : routes_below_) {
        if (route.method != method || !path.starts_with(route.prefix)) continue;
        if (best == nullptr || route.prefix.size() > best->prefix.size()) best = &route;
    }
    return best != nullptr ? best->handler : Handler{};
}

std::vector<RecordedRequest> CloudDouble::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> CloudDouble::requests_to(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> matching;
    std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(matching),
                 [&](const RecordedRequest& request) { return request.method == method && request.path == path; });
    return matching;
}

// Forgets only the records; queued answers, gates and replies stay.
void CloudDouble::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    origins_.clear();
}

// A matching request that is already recorded ends the wait at once. To wait for a further one,
// clear the records first.
bool CloudDouble::wait_for_request(const std::string& method, const std::string& path,
                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return request_arrived_.wait_for(lock, timeout, [&] {
        return std::any_of(requests_.begin(), requests_.end(), [&](const RecordedRequest& request) {
            return request.method == method && request.path == path;
        });
    });
}

void CloudDouble::dispatch(const httplib::Request& request, std::string body, std::vector<RecordedPart> parts,
                           httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    recorded.path = path_below_base(request.path);
    recorded.query = {request.params.begin(), request.params.end()};
    recorded.headers = request.headers;
    recorded.body = std::move(body);
    recorded.parts = std::move(parts);

    std::optional<CloudAnswer> answer;
    Handler handler;
    std::uint64_t releases_seen = 0;
    {
        std::lock_guard lock(mutex_);
        // Recorded as a copy, since the handler and the Authorization echo below still need the
        // request.
        requests_.push_back(recorded);
        if (auto origin = recorded.header("Origin")) origins_.push_back(*origin);
        request_arrived_.notify_all();
        if (offline_) answer = CloudAnswer::closed();
        // Taken with the record, so a release the test makes once it has seen
        // the request is never missed by a stalled body.
        releases_seen = gates_[{recorded.method, recorded.path}].releases;
        // Paths outside the base are kept from the endpoints even if they read the same, and an
        // offline double skips the lookup.
        auto found = !answer && request.path.starts_with(base_path_)
                         ? endpoints_.find({recorded.method, recorded.path})
                         : endpoints_.end();
        if (found != endpoints_.end()) {
            auto& target = found->second;
            if (!target.queued.empty()) {
                answer = std::move(target.queued.front());
                target.queued.pop_front();
            } else if (target.always) {
                // Copied, not moved, so that it is there for the next request.
                answer = target.always;
            } else {
                handler = target.handler;
            }
        }
        // Reached also when the endpoint has an entry but no handler, for instance one whose queue
        // has run dry.
        if (!answer && !handler && request.path.starts_with(base_path_))
            handler = handler_below(recorded.method, recorded.path);
        if (!answer && !handler && !request.path.starts_with(base_path_)) {
            auto page = site_pages_.find({recorded.method, request.path});
            if (page != site_pages_.end()) handler = page->second;
        }
    }
    // Called without the lock: handlers lock `mutex_` themselves and would block on it, and a slow
    // one would hold up all other requests.
    if (!answer && handler) answer = handler(recorded);
    if (!answer) answer = CloudAnswer::status_only(404, "no such endpoint");

    // The delay comes before the hang-up, so a closed connection can be late as well. If the
    // double stops, the wait ends early.
    if (answer->delay.count() > 0) wait_unless_stopping(answer->delay);
    if (answer->hang_up) {
        shut_connection(request.local_port, request.remote_port);
        return;
    }
    // Must happen before the body's size is taken for the length sent to the client.
    if (answer->echo_authorization) answer->body += recorded.header("Authorization").value_or("");
    response.status = answer->status;
    for (const auto& [name, value] : answer->headers) response.set_header(name, value);
    // Stalling is looked at first, so an answer marked for both stalls and is not cut.
    if (answer->stall_body) {
        stall_body({recorded.method, recorded.path}, releases_seen, std::move(answer->body), answer->content_type,
                   response);
        return;
    }
    if (!answer->cut_after) {
        response.set_content(answer->body, answer->content_type.c_str());
        return;
    }
    auto shared_body = std::make_shared<std::string>(std::move(answer->body));
    std::size_t sent = std::min(*answer->cut_after, shared_body->size());
    response.set_content_provider(shared_body->size(), answer->content_type.c_str(),
                                  [shared_body, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      // For six bytes cut after four, the first call writes four
                                      // at offset 0, and the next comes with offset 4 and ends the
                                      // reply. If `sent` is the full size, the library has all it
                                      // asked for and the body arrives whole.
                                      if (offset >= sent) return false;  // closes the connection mid-body
                                      sink.write(shared_body->data() + offset, std::min(length, sent - offset));
                                      return true;
                                  });
}

}  // namespace vantro::testing
