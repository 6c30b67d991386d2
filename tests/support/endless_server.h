// A loopback HTTP server for exchanges that never end, path by path: a whole
// answer, no answer at all (the request is read, then nothing), or a body
// announced as huge and trickled a byte at a time for as long as the client
// stays, or whose headers come at once and its body never. It counts the requests each path received. Its destruction ends
// every connection.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_http_server.h"

namespace vantro::testing {

class EndlessServer {
public:
    EndlessServer() : listener_(listen_on_loopback(port_)) {
        acceptor_ = std::thread([this] { accept_connections(); });
    }

    ~EndlessServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        for (auto& connection : connections_) connection.join();
    }
    EndlessServer(const EndlessServer&) = delete;
    EndlessServer& operator=(const EndlessServer&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Status 200 with this JSON body, then the connection closes.
    void answer(const std::string& path, std::string body) { set(path, {Kind::Answer, std::move(body)}); }
    // The request is read and never answered.
    void silent(const std::string& path) { set(path, {Kind::Silent, {}}); }
    // Status 200 announcing a gigabyte, then one byte every few milliseconds.
    void trickle(const std::string& path) { set(path, {Kind::Trickle, {}}); }
    // Status 200 and its headers at once, announcing a body that never comes.
    void stall(const std::string& path) { set(path, {Kind::Stall, {}}); }

    // Waits until `path` has received `count` requests; false after `limit`.
    bool wait_for_requests(const std::string& path, int count,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return received_[path] >= count; });
    }
    int requests_to(const std::string& path) {
        std::lock_guard lock(mutex_);
        return received_[path];
    }

private:
    enum class Kind { Answer, Silent, Trickle, Stall };
    struct Behaviour {
        Kind kind;
        std::string body;
    };

    void set(const std::string& path, Behaviour behaviour) {
        std::lock_guard lock(mutex_);
        behaviours_[path] = std::move(behaviour);
    }

    void accept_connections() {
        while (true) {
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard lock(mutex_);
            if (stopping_) {
                if (connection >= 0) ::close(connection);
                return;
            }
            if (connection < 0) continue;
            connections_.emplace_back([this, connection] {
                serve(connection);
                ::close(connection);
            });
        }
    }

    void serve(int connection) {
        const std::string path = read_request_path(connection);
        std::unique_lock lock(mutex_);
        ++received_[path];
        changed_.notify_all();
        auto found = behaviours_.find(path);
        if (found == behaviours_.end()) {
            lock.unlock();
            send_all(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const Behaviour behaviour = found->second;
        switch (behaviour.kind) {
            case Kind::Answer:
                lock.unlock();
                send_all(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                         std::to_string(behaviour.body.size()) + "\r\nConnection: close\r\n\r\n" +
                                         behaviour.body);
                return;
            case Kind::Silent: changed_.wait(lock, [&] { return stopping_; }); return;
            case Kind::Stall:
                lock.unlock();
                if (!send_all(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                          "Content-Length: 100\r\n\r\n"))
                    return;
                lock.lock();
                changed_.wait(lock, [&] { return stopping_; });
                return;
            case Kind::Trickle:
                lock.unlock();
                if (!send_all(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                          "Content-Length: 1000000000\r\n\r\n"))
                    return;
                lock.lock();
                while (!changed_.wait_for(lock, std::chrono::milliseconds(5), [&] { return stopping_; })) {
                    lock.unlock();
                    const bool sent = send_all(connection, "x");
                    lock.lock();
                    if (!sent) return;
                }
                return;
        }
    }

    static bool send_all(int connection, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t count = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) return false;
            sent += static_cast<std::size_t>(count);
        }
        return true;
    }

    // The path of the request line, without its query.
    static std::string read_request_path(int connection) {
        const std::string head = read_request_head(connection);
        auto start = head.find(' ');
        if (start == std::string::npos) return {};
        auto end = head.find_first_of(" ?", start + 1);
        return head.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    }

    int port_ = 0;
    int listener_ = -1;
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;                        // guarded by mutex_
    std::map<std::string, Behaviour> behaviours_;  // guarded by mutex_
    std::map<std::string, int> received_;          // guarded by mutex_
    std::vector<std::thread> connections_;         // guarded by mutex_ while the acceptor runs
};

}  // namespace vantro::testing
