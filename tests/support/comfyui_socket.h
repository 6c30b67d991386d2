// The door of the ComfyUI double: one loopback port that, as the real server
// does, takes both its HTTP requests and the WebSocket upgrade at /ws. Every
// other connection is passed through, byte for byte, to the double's HTTP
// server; the WebSocket is served here, with the messages the double hands
// over for each client id.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantro::testing {

// What the double does with a WebSocket upgrade.
enum class ComfySocket {
    Announces,     // as the real server: a greeting, then the events of the id's prompts
    Absent,        // no /ws at all: the HTTP server answers 404, as a server without it
    ClosesAtOnce,  // the upgrade succeeds and the server closes the socket at once
    Silent,        // the upgrade succeeds and nothing is ever sent on it
};

class ComfyUiSocketDoor {
public:
    // `queue_remaining` counts the prompts waiting and running, for the greeting.
    ComfyUiSocketDoor(int http_port, std::function<int()> queue_remaining);
    ~ComfyUiSocketDoor();
    ComfyUiSocketDoor(const ComfyUiSocketDoor&) = delete;
    ComfyUiSocketDoor& operator=(const ComfyUiSocketDoor&) = delete;

    int port() const { return port_; }
    // Applies to the sockets opened from now on.
    void set_mode(ComfySocket mode);
    // To the socket that last connected with the client id, as the server
    // keeps one socket per id; dropped when there is none.
    void send_to(std::string_view client_id, const nlohmann::json& message);
    // To every socket.
    void broadcast(const nlohmann::json& message);
    // The client ids of the sockets opened so far, in order.
    std::vector<std::string> clients() const;
    // Ends every connection and waits for their threads.
    void stop();

private:
    struct Session;

    void accept_loop();
    void serve(int connection);
    void relay(int connection);
    void serve_socket(int connection);
    void forget(int connection);

    int http_port_ = 0;
    std::function<int()> queue_remaining_;
    int listener_ = -1;
    int stop_event_ = -1;  // readable once stopping; never drained
    int port_ = 0;

    mutable std::mutex mutex_;
    bool stopped_ = false;
    ComfySocket mode_ = ComfySocket::Announces;
    std::vector<int> connections_;  // open, so that a stop can wake any blocked call on them
    std::map<std::string, std::shared_ptr<Session>> sessions_;
    std::vector<std::shared_ptr<Session>> all_sessions_;
    std::vector<std::string> clients_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace vantro::testing
