// A loopback HTTP server that streams files from disk, path by path, with the
// ways a delivery goes wrong: a status answered the first n times, a body
// that stalls after k bytes until the test releases it, one cut off after k
// bytes, one that trickles, no stated length, and redirects. Files are read
// in pieces as they are sent, so a large model costs the server no memory.
// It counts the requests of each path, keeps their heads, and records how
// many answers were in progress at once. Each connection carries one answer
// ("Connection: close"); its destruction ends every connection.
#pragma once

#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_http_server.h"

namespace vantro::testing {

class FileServer {
public:
    // Where the server listens: loopback only, or every address of the
    // machine (for a redirect to a host that is not loopback).
    enum class Bind { Loopback, AnyAddress };
    enum class Length { Stated, Unstated };

    explicit FileServer(Bind bind = Bind::Loopback) : listener_(listen_on(bind, port_)) {
        acceptor_ = std::thread([this] { accept_connections(); });
    }

    ~FileServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (int connection : open_) ::shutdown(connection, SHUT_RDWR);
        }
        changed_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        for (auto& connection : connections_) connection.join();
    }
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return origin() + path; }

    // The file's bytes as they are on disk when a request comes, with or
    // without a Content-Length (without: the end is the closed connection).
    void serve_file(const std::string& path, std::filesystem::path file, Length length = Length::Stated) {
        std::lock_guard lock(mutex_);
        Route& route = routes_[path];
        route.file = std::move(file);
        route.length = length;
    }
    // The first `times` requests of the path get `status` with an empty body.
    void fail_first(const std::string& path, int times, int status = 404) {
        std::lock_guard lock(mutex_);
        routes_[path].failures_left = times;
        routes_[path].failure_status = status;
    }
    // The body stops after `bytes` and goes on when `release` is called (or
    // never, until the client leaves or the server goes).
    void stall_after(const std::string& path, std::uint64_t bytes) {
        std::lock_guard lock(mutex_);
        routes_[path].stall_after = bytes;
        routes_[path].released = false;
    }
    void release(const std::string& path) {
        {
            std::lock_guard lock(mutex_);
            routes_[path].released = true;
        }
        changed_.notify_all();
    }
    // The whole length is announced, `bytes` are sent, then the connection closes.
    void cut_off_after(const std::string& path, std::uint64_t bytes) {
        std::lock_guard lock(mutex_);
        routes_[path].cut_after = bytes;
    }
    // The body goes out `piece` bytes at a time, `pause` apart.
    void trickle(const std::string& path, std::size_t piece, std::chrono::milliseconds pause) {
        std::lock_guard lock(mutex_);
        routes_[path].trickle_piece = piece;
        routes_[path].trickle_pause = pause;
    }
    // `status` with a Location header, for any request of the path.
    void redirect(const std::string& path, std::string location, int status = 302) {
        std::lock_guard lock(mutex_);
        routes_[path].location = std::move(location);
        routes_[path].redirect_status = status;
    }

    int requests_to(const std::string& path) {
        std::lock_guard lock(mutex_);
        return static_cast<int>(heads_[path].size());
    }
    // Every request head the path received, in arrival order.
    std::vector<std::string> request_heads(const std::string& path) {
        std::lock_guard lock(mutex_);
        return heads_[path];
    }
    // The most answers that were being sent at the same moment.
    int most_at_once() {
        std::lock_guard lock(mutex_);
        return most_at_once_;
    }
    // Waits until `path` has received `count` requests; false after `limit`.
    bool wait_for_requests(const std::string& path, int count,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return static_cast<int>(heads_[path].size()) >= count; });
    }
    // Waits until an answer of `path` has sent its bytes up to the stall point.
    bool wait_for_stall(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return stalled_[path] > 0; });
    }
    // Waits until every answer begun has ended (sent whole, cut or abandoned).
    bool wait_until_idle(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return at_once_ == 0; });
    }

    // An IPv4 address of this machine that is not loopback, if it has one.
    static std::optional<std::string> non_loopback_address() {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return std::nullopt;
        std::optional<std::string> found;
        for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
            char text[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) found = text;
        }
        ::freeifaddrs(list);
        return found;
    }

private:
    struct Route {
        std::optional<std::filesystem::path> file;
        Length length = Length::Stated;
        int failures_left = 0;
        int failure_status = 404;
        std::optional<std::uint64_t> stall_after;
        bool released = false;
        std::optional<std::uint64_t> cut_after;
        std::size_t trickle_piece = 0;
        std::chrono::milliseconds trickle_pause{0};
        std::optional<std::string> location;
        int redirect_status = 302;
    };

    static int listen_on(Bind bind, int& port) {
        if (bind == Bind::Loopback) return listen_on_loopback(port);
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int reuse = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t size = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("test server could not listen");
        port = ntohs(address.sin_port);
        return listener;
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
            open_.insert(connection);
            connections_.emplace_back([this, connection] {
                serve(connection);
                std::lock_guard closing(mutex_);
                open_.erase(connection);
                ::close(connection);
            });
        }
    }

    void serve(int connection) {
        const std::string head = read_request_head(connection);
        const std::string path = path_of(head);
        std::unique_lock lock(mutex_);
        heads_[path].push_back(head);
        most_at_once_ = std::max(most_at_once_, ++at_once_);
        changed_.notify_all();
        Route route = routes_[path];
        if (routes_[path].failures_left > 0) --routes_[path].failures_left;
        lock.unlock();
        bool ended = false;
        answer(connection, path, route, ended);
        if (!ended) end_answer();
    }

    // An answer counts as under way until its last byte is handed over: a
    // client that has every byte may ask again at once, and that is not an
    // overlap.
    void end_answer() {
        std::lock_guard lock(mutex_);
        --at_once_;
        changed_.notify_all();
    }

    void answer(int connection, const std::string& path, const Route& route, bool& ended) {
        if (route.failures_left > 0) {
            send_all(connection, status_line(route.failure_status) + "Content-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        if (route.location) {
            send_all(connection, status_line(route.redirect_status) + "Location: " + *route.location +
                                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        platform_fd file(route.file ? ::open(route.file->c_str(), O_RDONLY | O_CLOEXEC) : -1);
        if (file.fd < 0) {
            send_all(connection, status_line(404) + "Content-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const std::uint64_t size = std::filesystem::file_size(*route.file);
        std::string headers = status_line(200) + "Content-Type: application/octet-stream\r\nConnection: close\r\n";
        if (route.length == Length::Stated) headers += "Content-Length: " + std::to_string(size) + "\r\n";
        if (!send_all(connection, headers + "\r\n")) return;
        send_body(connection, path, route, file.fd, size, ended);
    }

    void send_body(int connection, const std::string& path, const Route& route, int file, std::uint64_t size,
                   bool& ended) {
        std::uint64_t sent = 0;
        std::vector<char> buffer(64 * 1024);
        const std::uint64_t end = route.cut_after ? std::min(*route.cut_after, size) : size;
        while (sent < end) {
            if (route.stall_after && sent == *route.stall_after && !wait_for_release(path)) return;
            std::uint64_t piece = std::min<std::uint64_t>(buffer.size(), end - sent);
            if (route.stall_after && sent < *route.stall_after) piece = std::min(piece, *route.stall_after - sent);
            if (route.trickle_piece > 0) piece = std::min<std::uint64_t>(piece, route.trickle_piece);
            const ssize_t count = ::pread(file, buffer.data(), piece, static_cast<off_t>(sent));
            if (count <= 0) return;
            const bool last = sent + static_cast<std::uint64_t>(count) == end && route.stall_after != end;
            if (last) {
                end_answer();
                ended = true;
            }
            if (!send_all(connection, std::string_view(buffer.data(), static_cast<std::size_t>(count)))) return;
            sent += static_cast<std::uint64_t>(count);
            if (last) break;
            if (route.trickle_piece > 0 && !pause(route.trickle_pause)) return;
        }
        if (route.stall_after && sent == *route.stall_after && sent == size) wait_for_release(path);
    }

    // True when released; false when the server goes first.
    bool wait_for_release(const std::string& path) {
        std::unique_lock lock(mutex_);
        ++stalled_[path];
        changed_.notify_all();
        changed_.wait(lock, [&] { return stopping_ || routes_[path].released; });
        return !stopping_;
    }

    bool pause(std::chrono::milliseconds length) {
        std::unique_lock lock(mutex_);
        return !changed_.wait_for(lock, length, [&] { return stopping_; });
    }

    struct platform_fd {
        explicit platform_fd(int value) : fd(value) {}
        ~platform_fd() {
            if (fd >= 0) ::close(fd);
        }
        platform_fd(const platform_fd&) = delete;
        platform_fd& operator=(const platform_fd&) = delete;
        int fd;
    };

    static std::string status_line(int status) {
        const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : status < 400 ? "Found" : "Error";
        return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    }

    static bool send_all(int connection, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t count = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (count <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(count));
        }
        return true;
    }

    // The path of the request line, without its query.
    static std::string path_of(const std::string& head) {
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
    bool stopping_ = false;                               // guarded by mutex_
    std::map<std::string, Route> routes_;                 // guarded by mutex_
    std::map<std::string, std::vector<std::string>> heads_;  // guarded by mutex_
    std::map<std::string, int> stalled_;                  // guarded by mutex_
    std::set<int> open_;                                  // guarded by mutex_
    int at_once_ = 0;                                     // guarded by mutex_
    int most_at_once_ = 0;                                // guarded by mutex_
    std::vector<std::thread> connections_;                // guarded by mutex_ while the acceptor runs
};

}  // namespace vantro::testing
