// A loopback server that answers each connection with scripted bytes, for
// what an HTTP library will not send: a reason phrase of the server's own, an
// unknown status code, a connection closed before any answer. Connection n
// gets script entry n (the last entry repeats); an empty entry closes the
// connection as soon as the request has arrived.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantro::testing {

// A socket listening on a free loopback port, which goes to `port`.
inline int listen_on_loopback(int& port) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("test server could not listen");
    }
    port = ntohs(address.sin_port);
    return listener;
}

// A request's head up to its blank line; less when the peer stops sending.
inline std::string read_request_head(int connection) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        head.append(buffer, static_cast<std::size_t>(count));
    }
    return head;
}

class RawHttpServer {
public:
    explicit RawHttpServer(std::vector<std::string> script)
        : script_(std::move(script)), listener_(listen_on_loopback(port_)) {
        thread_ = std::thread([this] { serve(); });
    }

    ~RawHttpServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }

    // A whole answer with a body and "Connection: close".
    static std::string answer(const std::string& status_line, const std::string& body,
                              const std::string& content_type = "application/json") {
        return status_line + "\r\nContent-Type: " + content_type + "\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

private:
    void serve() {
        while (!stopping_) {
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            std::size_t index = static_cast<std::size_t>(connections_++);
            const std::string& reply = script_[std::min(index, script_.size() - 1)];
            read_request_head(connection);
            std::size_t sent = 0;
            while (sent < reply.size()) {
                ssize_t count = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (count <= 0) break;
                sent += static_cast<std::size_t>(count);
            }
            ::shutdown(connection, SHUT_RDWR);
            ::close(connection);
        }
    }

    std::vector<std::string> script_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace vantro::testing
