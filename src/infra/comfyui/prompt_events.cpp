#include "infra/comfyui/prompt_events.h"

#include <deque>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "infra/http/http_client.h"
#include "infra/json/json_node.h"
#include "infra/json/json_text.h"

namespace vantro::infra::comfyui {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kConnectLimit = std::chrono::milliseconds(5000);
// Sampler previews come as binary messages; one larger than this ends the
// socket, and the poll goes on alone.
constexpr std::size_t kLargestMessage = std::size_t{64} << 20;

struct SocketAddress {
    std::string host;
    std::string port;
    std::string target_prefix;  // the base address's path, if any
};

// The server's address parts for a plain http base address; none for any
// other scheme or an address with credentials.
std::optional<SocketAddress> socket_address(std::string_view base_url) {
    constexpr std::string_view kScheme = "http://";
    if (!base_url.starts_with(kScheme)) return std::nullopt;
    base_url.remove_prefix(kScheme.size());
    const auto path_start = base_url.find_first_of("/?#");
    const std::string_view authority = base_url.substr(0, path_start);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    SocketAddress address;
    if (path_start != std::string_view::npos) {
        const std::string_view path = base_url.substr(path_start);
        address.target_prefix = std::string(path.substr(0, path.find_first_of("?#")));
    }
    std::string_view host = authority;
    std::string_view port = "80";
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::nullopt;
            port = authority.substr(close + 2);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || port.empty()) return std::nullopt;
    address.host = std::string(host);
    address.port = std::string(port);
    return address;
}

const std::string* text_member(const json::JsonValue& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

// Whether one message of the socket says that the prompt's run is over: the
// run's own end (success, error, interruption), or the server's "executing"
// with no node, which it sends last for every prompt it took up.
bool announces_end(std::string_view text, std::string_view prompt_id) {
    auto node = json::parse_json_text(text);
    if (!node) return false;
    const json::JsonValue message = json::value_from_node(*node);
    const std::string* type = text_member(message, "type");
    if (!type) return false;
    auto data = message.find("data");
    if (data == message.end()) return false;
    const std::string* id = text_member(*data, "prompt_id");
    if (!id || *id != prompt_id) return false;
    if (*type == "execution_success" || *type == "execution_error" || *type == "execution_interrupted") return true;
    if (*type != "executing") return false;
    auto running_node = data->find("node");
    return running_node != data->end() && running_node->is_null();
}

}  // namespace

// The socket and the one io_context that drives it, run only on the thread
// that waits; a stop requested from another thread posts the context's stop
// to it, so a wait never outlasts the stop by more than a handler.
struct PromptEvents::Connection {
    asio::io_context io{1};
    websocket::stream<tcp::socket> socket{io};
    beast::flat_buffer buffer;
    std::deque<std::string> messages;  // text messages read and not yet looked at
    bool reading = false;
    bool closed = false;

    // Runs the context until `done` holds, the deadline passes or a stop is
    // requested; true when `done` holds.
    template <class Done>
    bool run_until(Done done, Clock::time_point deadline, const std::stop_token& stop) {
        std::stop_callback on_stop(stop, [this] { asio::post(io, [this] { io.stop(); }); });
        while (!done()) {
            if (stop.stop_requested() || Clock::now() >= deadline) return false;
            io.restart();
            io.run_until(deadline);
        }
        return true;
    }

    void read_next() {
        if (reading || closed) return;
        reading = true;
        socket.async_read(buffer, [this](beast::error_code error, std::size_t) {
            reading = false;
            if (error) {
                closed = true;
                return;
            }
            if (socket.got_text()) messages.push_back(beast::buffers_to_string(buffer.data()));
            buffer.consume(buffer.size());
            read_next();
            // Hands the message to the waiting thread; the next read stays posted.
            io.stop();
        });
    }

    ~Connection() {
        beast::error_code ignored;
        socket.next_layer().close(ignored);
    }
};

PromptEvents::PromptEvents(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
PromptEvents::~PromptEvents() = default;

std::unique_ptr<PromptEvents> PromptEvents::open(std::string_view base_url, std::string_view client_id,
                                                 std::chrono::milliseconds greeting_limit,
                                                 const std::stop_token& stop) {
    const auto address = socket_address(base_url);
    if (!address) return nullptr;
    auto connection = std::make_unique<Connection>();
    Connection& live = *connection;
    const std::string target = address->target_prefix + "/ws?clientId=" + http::percent_encode_segment(client_id);
    const std::string host_field =
        address->host.find(':') != std::string::npos ? "[" + address->host + "]:" + address->port
                                                     : address->host + ":" + address->port;

    // Resolving, connecting and the upgrade, as one chain of handlers.
    tcp::resolver resolver(live.io);
    bool upgraded = false;
    bool failed = false;
    resolver.async_resolve(address->host, address->port,
                           [&](beast::error_code resolve_error, const tcp::resolver::results_type& endpoints) {
        if (resolve_error) {
            failed = true;
            return;
        }
        asio::async_connect(live.socket.next_layer(), endpoints, [&](beast::error_code connect_error, const tcp::endpoint&) {
            if (connect_error) {
                failed = true;
                return;
            }
            live.socket.next_layer().set_option(tcp::no_delay(true));
            live.socket.async_handshake(host_field, target, [&](beast::error_code handshake_error) {
                if (handshake_error) failed = true;
                else upgraded = true;
            });
        });
    });
    const bool settled = live.run_until([&] { return upgraded || failed; }, Clock::now() + kConnectLimit, stop);
    if (!settled || failed) {
        // The pending handlers name this frame's locals: they are dropped with the context, never run.
        beast::error_code ignored;
        live.socket.next_layer().close(ignored);
        resolver.cancel();
        live.io.stop();
        return nullptr;
    }
    live.socket.read_message_max(kLargestMessage);
    live.read_next();
    live.run_until([&] { return !live.messages.empty() || live.closed; }, Clock::now() + greeting_limit, stop);
    if (live.closed || stop.stop_requested()) return nullptr;
    return std::unique_ptr<PromptEvents>(new PromptEvents(std::move(connection)));
}

PromptEvents::Heard PromptEvents::wait_for_end(std::string_view prompt_id, std::chrono::milliseconds limit,
                                               const std::stop_token& stop) {
    Connection& live = *connection_;
    const auto deadline = Clock::now() + limit;
    bool ended = false;
    auto look = [&] {
        while (!ended && !live.messages.empty()) {
            ended = announces_end(live.messages.front(), prompt_id);
            live.messages.pop_front();
        }
        return ended || live.closed;
    };
    live.read_next();
    live.run_until(look, deadline, stop);
    if (ended) return Heard::End;
    if (live.closed) return Heard::Closed;
    return Heard::Quiet;
}

}  // namespace vantro::infra::comfyui
