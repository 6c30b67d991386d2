#include "lib/serve_mode.h"

#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "infra/json/json_writer.h"
#include "lib/router.h"
#include "platform/random_id.h"

namespace vantro::lib {
namespace {

constexpr const char* kJson = "application/json";
constexpr std::size_t kStreamChunkBytes = 256 * 1024;

std::string json_string(std::string_view text) {
    std::string out;
    infra::json::append_quoted(out, text);
    return out;
}

bool same_secret(std::string_view given, std::string_view expected) {
    return given.size() == expected.size() && sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::optional<std::string> cookie_value(const httplib::Request& request, std::string_view name) {
    for (std::size_t index = 0; index < request.get_header_value_count("Cookie"); ++index) {
        std::string header = request.get_header_value("Cookie", index);
        std::string_view rest = header;
        while (!rest.empty()) {
            auto semicolon = rest.find(';');
            std::string_view pair = trim(rest.substr(0, semicolon));
            auto equals = pair.find('=');
            if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
                return std::string(pair.substr(equals + 1));
            }
            if (semicolon == std::string_view::npos) break;
            rest = rest.substr(semicolon + 1);
        }
    }
    return std::nullopt;
}

// The request's path as sent, still percent-encoded: the asset protocol
// decodes it once, itself.
std::string_view raw_path(const httplib::Request& request) {
    std::string_view target = request.target;
    return target.substr(0, target.find('?'));
}

void send(const RouterResponse& routed, httplib::Response& response) {
    response.status = routed.status;
    for (const auto& header : routed.headers) response.set_header(header.name.c_str(), header.value);
    if (!routed.file) {
        response.set_content(routed.body, routed.content_type.c_str());
        return;
    }
    FileStretch stretch = *routed.file;
    response.set_content_provider(
        static_cast<std::size_t>(stretch.length), routed.content_type.c_str(),
        [stretch](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::vector<char> buffer(std::min(length, kStreamChunkBytes));
            ssize_t got;
            do {
                got = ::pread(stretch.file->get(), buffer.data(), buffer.size(),
                              static_cast<off_t>(stretch.offset + offset));
            } while (got < 0 && errno == EINTR);
            if (got <= 0) return false;
            return sink.write(buffer.data(), static_cast<std::size_t>(got));
        });
}

}  // namespace

struct ServeMode::Server {
    httplib::Server http;
    std::thread listener;
    std::uint16_t port = 0;
    std::string token;
    std::string origin;
    std::atomic<bool> stopping{false};
    EventListeners events;
    std::unique_ptr<PluginCommands> plugins;
    std::unique_ptr<AssetProtocol> assets;
    std::unique_ptr<Router> router;

    // Only a page of our own origin, on the loopback address, may call.
    bool host_allowed(const httplib::Request& request) const {
        const std::string host = request.get_header_value("Host");
        return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
    }
    bool origin_allowed(const httplib::Request& request) const {
        if (request.has_header("Origin")) {
            const std::string given = request.get_header_value("Origin");
            if (given != fmt::format("http://127.0.0.1:{}", port) && given != fmt::format("http://localhost:{}", port)) {
                return false;
            }
        }
        // Another site on this machine (any port counts as the same site) must
        // not embed our files, even though the browser would send the cookie.
        const std::string site = request.get_header_value("Sec-Fetch-Site");
        return site != "cross-site" && site != "same-site";
    }
    bool admitted_by_cookie(const httplib::Request& request) const {
        auto cookie = cookie_value(request, kServeTokenCookie);
        return cookie && same_secret(*cookie, token);
    }

    bool refuse_foreign(const httplib::Request& request, httplib::Response& response) const {
        if (host_allowed(request) && origin_allowed(request)) return false;
        response.status = 403;
        response.set_content(json_string("forbidden origin"), kJson);
        return true;
    }

    void answer_get(const httplib::Request& request, httplib::Response& response) {
        if (refuse_foreign(request, response)) return;
        // The router answers ranges itself; the server library must not cut
        // its answer a second time.
        std::optional<std::string> range;
        if (request.has_header("Range")) range = request.get_header_value("Range");
        const_cast<httplib::Request&>(request).ranges.clear();

        std::string_view path = raw_path(request);
        if (path == kServeAssetPrefix || path.starts_with(std::string(kServeAssetPrefix) + "/")) {
            if (!admitted_by_cookie(request)) {
                response.status = 401;
                response.set_content(json_string("missing or wrong token"), kJson);
                return;
            }
            std::optional<std::string_view> range_view;
            if (range) range_view = *range;
            send(router->asset(path.substr(kServeAssetPrefix.size()), range_view), response);
            return;
        }
        const bool token_in_address = same_secret(request.get_param_value("token"), token);
        if (!token_in_address && !admitted_by_cookie(request)) {
            response.status = 401;
            response.set_content(json_string("missing or wrong token"), kJson);
            return;
        }
        send(router->page(path), response);
        if (token_in_address) {
            response.set_header("Set-Cookie", std::string(kServeTokenCookie) + "=" + token +
                                                  "; Path=/; HttpOnly; SameSite=Strict");
        }
    }

    void answer_ipc(const httplib::Request& request, httplib::Response& response) {
        if (refuse_foreign(request, response)) return;
        if (!same_secret(request.get_header_value("X-Vantro-Token"), token)) {
            response.status = 401;
            response.set_content(json_string("missing or wrong token"), kJson);
            return;
        }
        auto body = read_bridge_body(request.get_header_value("Content-Type"), request.body);
        if (!body) {
            response.status = 400;
            response.set_content(json_string(body.message()), kJson);
            return;
        }
        api::CommandCall call;
        call.command = request.matches[1];
        call.body = std::move(body).value();
        auto promise = std::make_shared<std::promise<api::Reply>>();
        auto answered = promise->get_future();
        call.reply = api::ReplyHandle([promise](api::Reply reply) { promise->set_value(std::move(reply)); });
        std::string name = call.command;
        if (!router->call(std::move(call))) {
            send(command_not_found_response(name), response);
            return;
        }
        // A call whose job was dropped at shutdown is never answered; stop waiting then.
        while (answered.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (stopping.load()) {
                response.status = 503;
                response.set_content(json_string("the application is shutting down"), kJson);
                return;
            }
        }
        send(bridge_response(answered.get()), response);
    }
};

ServeMode::ServeMode(std::unique_ptr<Server> server) : server_(std::move(server)) {}

ServeMode::~ServeMode() { stop(); }

Result<std::unique_ptr<ServeMode>> ServeMode::start(Dispatcher& dispatcher, const PageFiles& pages,
                                                    DialogHost& dialogs, std::uint16_t port) {
    auto server = std::make_unique<Server>();
    // 32 random bytes: nobody guesses the token of a run.
    server->token = TRY(platform::random_hex(32));
    // One long poll must never hold every thread: give the pool room.
    server->http.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server->http.set_tcp_nodelay(true);
    server->http.set_payload_max_length(kMaxServeBodyBytes);
    server->http.set_keep_alive_max_count(100000);
    int bound = port == 0 ? server->http.bind_to_any_port("127.0.0.1")
                          : (server->http.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return fail("failed to listen on 127.0.0.1:{}", port);
    server->port = static_cast<std::uint16_t>(bound);
    server->origin = "http://127.0.0.1:" + std::to_string(server->port);
    server->plugins = std::make_unique<PluginCommands>(dialogs, server->events);
    server->assets = std::make_unique<AssetProtocol>(server->origin, AssetScope::standard());
    server->router = std::make_unique<Router>(dispatcher, *server->plugins, pages, *server->assets);

    Server* raw = server.get();
    server->http.Post(R"(/ipc/([^/]+))", [raw](const httplib::Request& request, httplib::Response& response) {
        raw->answer_ipc(request, response);
    });
    server->http.Get(R"(/.*)", [raw](const httplib::Request& request, httplib::Response& response) {
        raw->answer_get(request, response);
    });
    server->listener = std::thread([raw] { raw->http.listen_after_bind(); });
    // The server library's stop only reaches a loop that already runs; a stop
    // signal that came in between would leave the listener running forever.
    // Ready means the loop runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server->http.is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!server->http.is_running()) {
        server->http.stop();
        server->listener.join();
        return fail("the server on 127.0.0.1:{} did not start", server->port);
    }
    return std::unique_ptr<ServeMode>(new ServeMode(std::move(server)));
}

std::uint16_t ServeMode::port() const { return server_->port; }
const std::string& ServeMode::token() const { return server_->token; }

std::string ServeMode::address() const {
    return fmt::format("http://127.0.0.1:{}/?token={}", server_->port, server_->token);
}

void ServeMode::stop() {
    if (!server_) return;
    server_->stopping = true;
    server_->http.stop();
    if (server_->listener.joinable()) server_->listener.join();
}

}  // namespace vantro::lib
