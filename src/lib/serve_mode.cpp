#include "lib/serve_mode.h"

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "infra/json/json_text.h"
#include "infra/json/json_writer.h"
#include "platform/utf8.h"

namespace vantro::lib {
namespace {

constexpr const char* kJson = "application/json";

std::string json_string(std::string_view text) {
    std::string out;
    infra::json::append_quoted(out, text);
    return out;
}

bool same_secret(std::string_view given, std::string_view expected) {
    return given.size() == expected.size() && sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace

std::string make_serve_token() {
    if (sodium_init() < 0) std::abort();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

struct ServeMode::Server {
    httplib::Server http;
    std::thread listener;
    std::uint16_t port = 0;
    std::string token;
    Dispatcher* dispatcher = nullptr;
    std::atomic<bool> stopping{false};

    // Only a page of our own origin, on the loopback address, may call.
    bool host_allowed(const httplib::Request& request) const {
        const std::string host = request.get_header_value("Host");
        return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
    }
    bool origin_allowed(const httplib::Request& request) const {
        if (!request.has_header("Origin")) return true;
        const std::string origin = request.get_header_value("Origin");
        return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
    }

    void answer_ipc(const httplib::Request& request, httplib::Response& response) {
        if (!host_allowed(request) || !origin_allowed(request)) {
            response.status = 403;
            response.set_content(json_string("forbidden origin"), kJson);
            return;
        }
        if (!same_secret(request.get_header_value("X-Vantro-Token"), token)) {
            response.status = 401;
            response.set_content(json_string("missing or wrong token"), kJson);
            return;
        }
        api::CommandCall call;
        call.command = request.matches[1];
        if (request.get_header_value("Content-Type") == "application/octet-stream") {
            call.body = request.body;
        } else if (request.body.empty()) {
            infra::json::JsonNode empty;
            empty.kind = infra::json::NodeKind::Object;
            call.body = std::move(empty);
        } else {
            if (!platform::is_valid_utf8(request.body)) {
                response.status = 400;
                response.set_content(json_string("request body is not valid UTF-8"), kJson);
                return;
            }
            auto parsed = infra::json::parse_json_text(request.body);
            if (!parsed) {
                response.status = 400;
                response.set_content(json_string("request body is not valid JSON: " + parsed.message()), kJson);
                return;
            }
            call.body = std::move(parsed).value();
        }
        auto promise = std::make_shared<std::promise<api::Reply>>();
        auto answered = promise->get_future();
        call.reply = api::ReplyHandle([promise](api::Reply reply) { promise->set_value(std::move(reply)); });
        std::string name = call.command;
        if (!dispatcher->invoke(std::move(call))) {
            response.status = 404;
            response.set_content(json_string(command_not_found(name)), kJson);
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
        api::Reply reply = answered.get();
        response.status = reply.success ? 200 : 400;
        response.set_content(reply.success ? reply.text : json_string(reply.text), kJson);
    }
};

ServeMode::ServeMode(std::unique_ptr<Server> server) : server_(std::move(server)) {}

ServeMode::~ServeMode() { stop(); }

Result<std::unique_ptr<ServeMode>> ServeMode::start(Dispatcher& dispatcher, std::uint16_t port) {
    auto server = std::make_unique<Server>();
    server->dispatcher = &dispatcher;
    server->token = make_serve_token();
    // One long poll must never hold every thread: give the pool room.
    server->http.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server->http.set_tcp_nodelay(true);
    server->http.set_payload_max_length(kMaxServeBodyBytes);
    server->http.set_keep_alive_max_count(100000);
    Server* raw = server.get();
    server->http.Post(R"(/ipc/([^/]+))", [raw](const httplib::Request& request, httplib::Response& response) {
        raw->answer_ipc(request, response);
    });
    int bound = port == 0 ? server->http.bind_to_any_port("127.0.0.1") : (server->http.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return fail("failed to listen on 127.0.0.1:{}", port);
    server->port = static_cast<std::uint16_t>(bound);
    server->listener = std::thread([raw] { raw->http.listen_after_bind(); });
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
