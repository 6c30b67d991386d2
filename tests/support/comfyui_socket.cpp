/*
 * Gives each connection on a loopback port a thread of its own, which peeks at the request line
 * and then either speaks WebSocket or copies bytes to and from the HTTP server. Callers of
 * `send_to` and `broadcast` only queue text under `mutex_` and signal an eventfd; the socket's own
 * thread does the writing. Open descriptors are listed in `connections_`, so `stop` can shut them
 * down while threads are blocked on them. `stop` joins the accepting thread before the connection
 * threads, and the descriptors they poll are closed after that.
 */
#include "support/comfyui_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

namespace vantro::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Loops because `send` may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the test process; the rest is then dropped
// without a report.
void send_all(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(descriptor, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

// Gives -1 for a character that is no hex digit, which `query_value` tests before it decodes an
// escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The decoded value of one query parameter, as aiohttp hands it to the server.
std::string query_value(std::string_view target, std::string_view name) {
    const auto query_start = target.find('?');
    if (query_start == std::string_view::npos) return {};
    std::string_view query = target.substr(query_start + 1);
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        // The size test comes before the index, which keeps `pair[name.size()]` in range. Looking
        // for "clientId" skips both a bare "clientId" and "clientIds=1".
        if (!pair.starts_with(name) || pair.size() <= name.size() || pair[name.size()] != '=') continue;
        std::string value;
        const std::string_view raw = pair.substr(name.size() + 1);
        for (std::size_t index = 0; index < raw.size(); ++index) {
            // "%2F" becomes 2 * 16 + 15 = 47, a slash. An escape cut short at the end, such as
            // "%2", or one with other characters is kept as it stands.
            if (raw[index] == '%' && index + 2 < raw.size() && hex_value(raw[index + 1]) >= 0 &&
                hex_value(raw[index + 2]) >= 0) {
                value += static_cast<char>(hex_value(raw[index + 1]) * 16 + hex_value(raw[index + 2]));
                // With the loop's own increment this passes all three characters of the escape.
                index += 2;
            } else {
                value += raw[index] == '+' ? ' ' : raw[index];
            }
        }
        return value;
    }
    // A missing parameter looks the same to the caller as one with an empty value.
    return {};
}

}  // namespace

// The messages waiting for one socket, and the event that wakes its thread.
struct ComfyUiSocketDoor::Session {
    std::string client_id;
    std::deque<std::string> outgoing;
    // Signals add up in the eventfd's counter, so one read clears however many came before it.
    // Non-blocking, so neither side can hang on it.
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    ~Session() { ::close(wake); }
    void notify() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
    }
};

ComfyUiSocketDoor::ComfyUiSocketDoor(int http_port, std::function<int()> queue_remaining)
    : http_port_(http_port), queue_remaining_(std::move(queue_remaining)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    stop_event_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The port stays zero, so the kernel picks a free one; `getsockname` then writes the chosen
    // port back into `address`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || stop_event_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 128) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the ComfyUI double could not listen on a port");
    port_ = ntohs(address.sin_port);
    // Started last, as the thread uses the listener and the stop event at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

ComfyUiSocketDoor::~ComfyUiSocketDoor() {
    stop();
    ::close(listener_);
    ::close(stop_event_);
}

void ComfyUiSocketDoor::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // A second call, such as the destructor's after an explicit stop, returns here and joins
        // nothing twice.
        if (stopped_) return;
        stopped_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop_event_, &one, sizeof one);
        // Wakes a thread blocked in a read or write of its connection.
        for (int connection : connections_) ::shutdown(connection, SHUT_RDWR);
    }
    // Only the accepting thread adds to `threads_`, so once it has ended the list taken below is
    // complete.
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    // Joined without the lock, because each ending thread takes `mutex_` in `forget`.
    for (auto& thread : threads) thread.join();
}

void ComfyUiSocketDoor::set_mode(ComfySocket mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

void ComfyUiSocketDoor::send_to(std::string_view client_id, const nlohmann::json& message) {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(std::string(client_id));
    if (found == sessions_.end()) return;
    found->second->outgoing.push_back(message.dump());
    found->second->notify();
}

void ComfyUiSocketDoor::broadcast(const nlohmann::json& message) {
    std::lock_guard lock(mutex_);
    const std::string text = message.dump();
    // Goes through `all_sessions_` rather than the map, so a socket whose id was taken over by a
    // later one still gets the message.
    for (const auto& session : all_sessions_) {
        session->outgoing.push_back(text);
        session->notify();
    }
}

std::vector<std::string> ComfyUiSocketDoor::clients() const {
    std::lock_guard lock(mutex_);
    return clients_;
}

void ComfyUiSocketDoor::accept_loop() {
    for (;;) {
        pollfd waits[] = {{listener_, POLLIN, 0}, {stop_event_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) continue;
        if (waits[1].revents != 0) return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        const int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Held over both additions: a connection that ends at once waits in `forget` until its
        // descriptor is listed.
        std::lock_guard lock(mutex_);
        connections_.push_back(connection);
        threads_.emplace_back([this, connection] { serve(connection); });
    }
}

void ComfyUiSocketDoor::forget(int connection) {
    std::lock_guard lock(mutex_);
    // Unlisted and closed under one lock, since the system may reuse the number and `stop` would
    // then shut down an unrelated descriptor.
    std::erase(connections_, connection);
    ::close(connection);
}

void ComfyUiSocketDoor::serve(int connection) {
    // The request line decides; it is only looked at, so the bytes stay for
    // whoever answers.
    std::string line;
    for (;;) {
        char peeked[512];
        const ssize_t size = ::recv(connection, peeked, sizeof peeked, MSG_PEEK);
        if (size <= 0) return forget(connection);
        // Assigned, not appended: each peek returns the bytes from the start again.
        line.assign(peeked, static_cast<std::size_t>(size));
        if (line.find('\n') != std::string::npos || line.size() == sizeof peeked) break;
        // The rest of the line has not come yet: look again shortly, unless stopping.
        pollfd stop_wait{stop_event_, POLLIN, 0};
        // Serves as a one millisecond pause that a stop cuts short.
        if (::poll(&stop_wait, 1, 1) != 0) return forget(connection);
    }
    // Matches "GET /ws?clientId=a" and "GET /ws HTTP/1.1", but not a longer path such as "/wsx".
    const bool upgrade = line.starts_with("GET /ws?") || line.starts_with("GET /ws ");
    const ComfySocket mode = [&] {
        std::lock_guard lock(mutex_);
        return mode_;
    }();
    if (upgrade && mode != ComfySocket::Absent) return serve_socket(connection);
    relay(connection);
}

void ComfyUiSocketDoor::relay(int connection) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(http_port_));
    const int on = 1;
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
        // Listed like the client's descriptor, so `stop` can also wake a call blocked on the
        // server's side.
        std::lock_guard lock(mutex_);
        connections_.push_back(server);
    }
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        char buffer[64 * 1024];
        // Either side closing ends both, as a cut answer must reach the client as a closed connection.
        for (bool open = true; open;) {
            pollfd waits[] = {{connection, POLLIN, 0}, {server, POLLIN, 0}, {stop_event_, POLLIN, 0}};
            if (::poll(waits, 3, -1) < 0) continue;
            if (waits[2].revents != 0) break;
            for (int side = 0; side < 2 && open; ++side) {
                // Any event counts, a hang-up too; `recv` then returns zero or an error and ends
                // the relay.
                if (waits[side].revents == 0) continue;
                const ssize_t size = ::recv(waits[side].fd, buffer, sizeof buffer, 0);
                if (size <= 0) open = false;
                else send_all(waits[1 - side].fd, buffer, static_cast<std::size_t>(size));
            }
        }
    }
    forget(server);
    forget(connection);
}

void ComfyUiSocketDoor::serve_socket(int connection) {
    asio::io_context io;
    websocket::stream<tcp::socket> socket(io);
    beast::error_code error;
    // The descriptor stays this door's to close (`forget`); the stream only borrows it.
    socket.next_layer().assign(tcp::v4(), ::dup(connection), error);
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    // The peek left the request in the socket, so Beast reads it whole here.
    beast::http::read(socket.next_layer(), buffer, request, error);
    if (!error) socket.accept(request, error);
    const ComfySocket mode = [&] {
        std::lock_guard lock(mutex_);
        return mode_;
    }();
    if (error) return forget(connection);
    auto session = std::make_shared<Session>();
    session->client_id = query_value(std::string_view(request.target().data(), request.target().size()), "clientId");
    // A socket without an id gets one of the server's making, as the real one does.
    if (session->client_id.empty()) session->client_id = fmt::format("{:016x}", std::hash<const void*>{}(session.get()));
    {
        std::lock_guard lock(mutex_);
        // Recorded before the mode is acted on, so sockets closed at once and silent ones are
        // listed too.
        clients_.push_back(session->client_id);
    }
    if (mode == ComfySocket::ClosesAtOnce) {
        socket.close(websocket::close_code::going_away, error);
        return forget(connection);
    }
    if (mode == ComfySocket::Announces) {
        // Called before `mutex_` is taken, so the callback may wait on a lock whose holder is
        // calling into this door.
        const int remaining = queue_remaining_();
        std::lock_guard lock(mutex_);
        // The greeting goes out first; what the server says from now on follows it.
        session->outgoing.push_back(nlohmann::json{{"type", "status"},
                                                   {"data",
                                                    {{"status", {{"exec_info", {{"queue_remaining", remaining}}}}},
                                                     {"sid", session->client_id}}}}
                                        .dump());
        // Replaces an earlier socket with the same id as the target of `send_to`.
        sessions_[session->client_id] = session;
        all_sessions_.push_back(session);
    }

    for (;;) {
        std::deque<std::string> outgoing;
        {
            std::lock_guard lock(mutex_);
            // Taken out under the lock and written without it, so a slow client holds up no
            // caller. The first pass sends the greeting without waiting.
            outgoing.swap(session->outgoing);
        }
        for (const std::string& text : outgoing) {
            socket.text(true);
            socket.write(asio::buffer(text), error);
            if (error) break;
        }
        if (error) break;
        // A message queued since the swap has left `wake` readable, so this returns at once and
        // the next pass sends it.
        pollfd waits[] = {{connection, POLLIN, 0}, {session->wake, POLLIN, 0}, {stop_event_, POLLIN, 0}};
        if (::poll(waits, 3, -1) < 0) continue;
        if (waits[2].revents != 0) break;
        if (waits[1].revents != 0) {
            std::uint64_t count = 0;
            // Resets the counter to zero; otherwise the poll would keep returning with nothing to
            // send.
            [[maybe_unused]] const ssize_t drained = ::read(session->wake, &count, sizeof count);
        }
        if (waits[0].revents != 0) {
            // The client's close (answered by the stream) or a message of its, which the server ignores.
            socket.read(buffer, error);
            if (error) break;
            buffer.consume(buffer.size());
        }
    }
    {
        std::lock_guard lock(mutex_);
        std::erase(all_sessions_, session);
        // The entry goes only if it is still this session's. When a second socket has connected
        // with the same id, the end of the first must leave the second reachable.
        if (auto found = sessions_.find(session->client_id); found != sessions_.end() && found->second == session)
            sessions_.erase(found);
    }
    forget(connection);
}

}  // namespace vantro::testing
