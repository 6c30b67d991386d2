#include "lib/serve_mode.h"

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sodium.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "infra/json/json_writer.h"
#include "lib/router.h"
#include "platform/owned_threads.h"
#include "platform/random_id.h"

namespace vantro::lib {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr const char* kJson = "application/json";
// A file's stretch is read in pieces of this size where the kernel cannot
// send it to the socket itself.
constexpr std::size_t kStreamChunkBytes = 256 * 1024;
// The most one sendfile call is asked for: the socket takes what its buffer
// holds and the rest waits until it can take more.
constexpr std::size_t kSendfileMostBytes = 16 * 1024 * 1024;
constexpr std::uint32_t kMaxHeaderBytes = 64 * 1024;
// The most the HTTP parser reads from the socket at once.
constexpr std::uint64_t kBodyReadBytes = 64 * 1024;
// How far ahead of what has come the room for a body of known length is
// made ready: a read takes what the socket holds, up to this.
constexpr std::size_t kBodyPieceBytes = 1024 * 1024;
// A refused request's body up to this size is read and dropped, so the
// connection stays open; a larger one ends the connection instead.
constexpr std::uint64_t kMaxSkippedBodyBytes = 64 * 1024;
// How long an accepted body may take to arrive, and how long a connection
// ended early keeps reading what the client still sends, so the client reads
// the answer instead of a reset.
constexpr std::chrono::seconds kBodyDeadline{60};
constexpr std::chrono::seconds kLingerDeadline{5};
constexpr std::chrono::seconds kWriteDeadline{60};
// Enough for a client to finish sending a body just over the limit: one that
// is cut off while writing may never read the answer.
constexpr std::size_t kLingerBytes = 2 * kMaxServeBodyBytes;
// The threads that read requests and run the direct commands delivered on
// them: two at first, one more whenever every thread is inside a command.
constexpr std::size_t kFirstServeThreads = 2;
constexpr std::size_t kMostServeThreads = 64;

std::string json_string(std::string_view text) {
    std::string out;
    infra::json::append_quoted(out, text);
    return out;
}

RouterResponse json_answer(int status, std::string_view message) {
    RouterResponse response;
    response.status = status;
    response.content_type = kJson;
    response.body = json_string(message);
    return response;
}

RouterResponse status_only(int status) {
    RouterResponse response;
    response.status = status;
    return response;
}

bool same_secret(std::string_view given, std::string_view expected) {
    return given.size() == expected.size() && sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

using Request = http::request_header<>;

template <class Name>
std::string_view header_value(const Request& request, Name name) {
    auto found = request.find(name);
    if (found == request.end()) return {};
    return {found->value().data(), found->value().size()};
}

std::optional<std::string> cookie_value(const Request& request, std::string_view name) {
    for (auto range = request.equal_range(http::field::cookie); range.first != range.second; ++range.first) {
        std::string_view rest(range.first->value().data(), range.first->value().size());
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

std::string_view target_of(const Request& request) { return {request.target().data(), request.target().size()}; }

// The request's path as sent, still percent-encoded: the asset protocol
// decodes it once, itself.
std::string_view raw_path(const Request& request) {
    std::string_view target = target_of(request);
    return target.substr(0, target.find('?'));
}

// The first value of a query parameter, decoded; empty when absent.
std::string query_value(const Request& request, std::string_view key) {
    std::string_view target = target_of(request);
    const auto question = target.find('?');
    if (question == std::string_view::npos) return {};
    std::string_view rest = target.substr(question + 1);
    while (!rest.empty()) {
        const auto ampersand = rest.find('&');
        std::string_view pair = rest.substr(0, ampersand);
        const auto equals = pair.find('=');
        if (pair.substr(0, equals) == key) {
            if (equals == std::string_view::npos) return {};
            auto decoded = percent_decode(pair.substr(equals + 1));
            return decoded ? std::move(decoded).value() : std::string();
        }
        if (ampersand == std::string_view::npos) break;
        rest = rest.substr(ampersand + 1);
    }
    return {};
}

class Session;

}  // namespace

struct ServeMode::Server {
    // Before the io context: a connection it still holds at its end leaves
    // the count here as it goes.
    std::mutex sessions_mutex;
    std::list<std::weak_ptr<Session>> sessions;           // guarded by sessions_mutex
    std::map<asio::ip::address, std::size_t> per_client;  // guarded by sessions_mutex

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
    tcp::acceptor acceptor{asio::make_strand(io)};
    asio::steady_timer accept_pause{acceptor.get_executor()};
    platform::OwnedThreads threads;
    std::mutex threads_mutex;
    std::size_t thread_count = 0;  // guarded by threads_mutex
    std::atomic<std::size_t> calls_running{0};

    std::uint16_t port = 0;
    std::chrono::milliseconds header_deadline = kServeHeaderDeadline;
    std::string token;
    std::string origin;
    std::atomic<bool> stopping{false};
    EventListeners events;
    std::unique_ptr<PluginCommands> plugins;
    std::unique_ptr<AssetProtocol> assets;
    std::unique_ptr<Router> router;

    void add_thread();
    void accept();
    // A command is about to hold the calling thread: make sure another one
    // is left to read the other connections.
    void enter_call();
    void leave_call() { --calls_running; }

    bool host_allowed(const Request& request) const {
        const std::string_view host = header_value(request, http::field::host);
        return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
    }
    // Only a page of our own origin, on the loopback address, may call.
    bool origin_allowed(const Request& request) const {
        if (request.find(http::field::origin) != request.end()) {
            const std::string_view given = header_value(request, http::field::origin);
            if (given != fmt::format("http://127.0.0.1:{}", port) && given != fmt::format("http://localhost:{}", port)) {
                return false;
            }
        }
        // Another site on this machine (any port counts as the same site) must
        // not embed our files, even though the browser would send the cookie.
        const auto site = request.find("Sec-Fetch-Site");
        if (site == request.end()) return true;
        const std::string_view value(site->value().data(), site->value().size());
        return value != "cross-site" && value != "same-site";
    }
    bool admitted_by_cookie(const Request& request) const {
        auto cookie = cookie_value(request, kServeTokenCookie);
        return cookie && same_secret(*cookie, token);
    }

    // What a request is answered from its headers alone: a refusal, or the
    // page or asset it asks for. Nothing when it is a call whose body is to
    // be read.
    std::optional<RouterResponse> answer_from_headers(const Request& request) const;
};

namespace {

bool is_call(const Request& request) {
    return request.method() == http::verb::post && raw_path(request).starts_with("/ipc/");
}

// One connection: requests read one after another, each answered before the
// next is read.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(ServeMode::Server& server, tcp::socket socket, asio::ip::address client)
        : server_(server), stream_(std::move(socket)), client_(client) {}

    ~Session() {
        std::lock_guard lock(server_.sessions_mutex);
        auto found = server_.per_client.find(client_);
        if (found != server_.per_client.end() && --found->second == 0) server_.per_client.erase(found);
    }

    void start() { read_next(); }

    // At shutdown: a call in flight is told so; an answer on its way ends
    // the connection once written; any other connection ends now.
    void shut_down() {
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] {
            if (self->in_call_) {
                self->answer_call(json_answer(503, "the application is shutting down"));
                return;
            }
            if (self->writing_) return;
            self->close();
        });
    }

    // The answer of the call this connection is waiting for, from whichever
    // thread the command ended on; the first answer wins. Nothing else
    // touches the connection while its call runs, so the answer is written
    // from that thread at once, without waking another.
    void answer_call(RouterResponse response) {
        if (answered_.exchange(true)) return;
        writing_ = true;
        in_call_ = false;
        send(std::move(response), server_.stopping.load() ? Ending::Close : Ending::KeepAlive);
    }

private:
    enum class Ending { KeepAlive, Close };

    void read_next() {
        head_only_ = false;
        header_.emplace();
        header_->header_limit(kMaxHeaderBytes);
        // Lifted here, set per request once its kind is known. (A limit of
        // none would refuse every body: Boost 1.74 compares the length
        // against the empty optional.)
        header_->body_limit(std::numeric_limits<std::uint64_t>::max());
        if (buffer_.size() > 0) {
            read_header();
            return;
        }
        // An idle kept-alive connection waits for the first byte of its next
        // request; the headers' own deadline starts with that byte.
        stream_.expires_after(kServeIdleKeepAlive);
        stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code error, std::size_t got) {
            if (error) return self->close();
            self->buffer_.commit(got);
            self->parse_header_or_read();
        });
    }

    // A head that came whole in the read just made is parsed at once: a read
    // through the stream would hand the same bytes to the scheduler and
    // back, a wake-up of another thread for every request. Only after a
    // read, so requests a client sent ahead still go through the scheduler
    // one by one rather than as a chain of calls on this thread's stack.
    void parse_header_or_read() {
        beast::error_code error;
        buffer_.consume(header_->put(buffer_.data(), error));
        if (error == http::error::need_more || (!error && !header_->is_header_done())) return read_header();
        on_header(error);
    }

    void read_header() {
        stream_.expires_after(server_.header_deadline);
        http::async_read_header(stream_, buffer_, *header_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->on_header(error);
        });
    }

    void on_header(beast::error_code error) {
        if (error == http::error::header_limit) return send(json_answer(431, "request headers too large"), Ending::Close);
        if (error) return close();
        stream_.expires_never();
        const Request& request = header_->get();
        keep_alive_ = header_->keep_alive();
        head_only_ = request.method() == http::verb::head;

        if (auto answer = server_.answer_from_headers(request)) return skip_body_then_send(std::move(*answer));
        if (header_->content_length() && *header_->content_length() > kMaxServeBodyBytes) {
            return send(json_answer(413, "request body too large"), Ending::Close);
        }
        read_call_body();
    }

    // The call's headers passed every check: its body is read, up to the limit.
    void read_call_body() {
        if (beast::iequals(header_->get()[http::field::expect], "100-continue")) {
            auto proceed = std::make_shared<http::response<http::empty_body>>(http::status::continue_, header_->get().version());
            http::async_write(stream_, *proceed, [self = shared_from_this(), proceed](beast::error_code error, std::size_t) {
                if (error) return self->close();
                self->read_body();
            });
            return;
        }
        read_body();
    }

    void read_body() {
        if (!header_->chunked() && header_->content_length()) return read_body_of_length(*header_->content_length());
        body_.emplace(std::move(*header_));
        header_.reset();
        body_->body_limit(kMaxServeBodyBytes);
        // A chunked body of unknown length is held in one buffer that is
        // filled, not one that doubles as it grows: a body at the limit then
        // costs the limit, not twice it.
        if (body_->chunked()) body_->get().body().reserve(kMaxServeBodyBytes);
        // The parser reads into the room the buffer has, up to its most at a
        // time; the room left from the headers would take a large body in
        // hundreds of small reads.
        const std::uint64_t expected = body_->content_length().value_or(kMaxServeBodyBytes);
        if (expected > buffer_.capacity()) buffer_.reserve(static_cast<std::size_t>(std::min(expected, kBodyReadBytes)));
        stream_.expires_after(kBodyDeadline);
        http::async_read(stream_, buffer_, *body_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->on_body(error);
        });
    }

    // A body whose length the headers give (within the limit, checked with
    // them) is read straight into one text of that size, in reads as large
    // as the socket has: through the parser it came in pieces of 64 KiB,
    // each copied once more into room cleared for it first.
    void read_body_of_length(std::uint64_t length) {
        // Set aside, not yet touched: a body announced but not sent holds no memory.
        sized_body_.reserve(static_cast<std::size_t>(length));
        // What arrived with the headers first; what follows the body stays for the next request.
        const std::size_t ready = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), length));
        sized_body_.resize(ready);
        asio::buffer_copy(asio::buffer(sized_body_), buffer_.data());
        buffer_.consume(ready);
        body_filled_ = ready;
        stream_.expires_after(kBodyDeadline);
        read_more_of_body(static_cast<std::size_t>(length));
    }

    void read_more_of_body(std::size_t length) {
        if (body_filled_ == length) return on_body_of_length();
        // The room is cleared a piece ahead of what has come, each byte once.
        if (sized_body_.size() == body_filled_) sized_body_.resize(std::min(length, body_filled_ + kBodyPieceBytes));
        stream_.async_read_some(
            asio::buffer(sized_body_.data() + body_filled_, sized_body_.size() - body_filled_),
            [self = shared_from_this(), length](beast::error_code error, std::size_t got) {
                if (error) return self->close();
                self->body_filled_ += got;
                self->read_more_of_body(length);
            });
    }

    void on_body_of_length() {
        stream_.expires_never();
        const auto request = header_->release();
        header_.reset();
        // Emptied before the call runs: its answer may lead to the next request on another thread.
        std::string body;
        body.swap(sized_body_);
        run_call(request, std::move(body));
    }

    void on_body(beast::error_code error) {
        if (error == http::error::body_limit) return send(json_answer(413, "request body too large"), Ending::Close);
        if (error) return close();
        stream_.expires_never();
        http::request<http::string_body> request = body_->release();
        body_.reset();
        run_call(request, std::move(request.body()));
    }

    void run_call(const Request& request, std::string body) {
        std::string_view encoded_name = raw_path(request).substr(std::string_view("/ipc/").size());
        auto decoded = percent_decode(encoded_name);
        std::string name = decoded ? std::move(decoded).value() : std::string(encoded_name);
        auto arguments = read_bridge_body(header_value(request, http::field::content_type), std::move(body));
        if (!arguments) return send(json_answer(400, arguments.message()), Ending::KeepAlive);

        api::CommandCall call;
        call.command = name;
        call.body = std::move(arguments).value();
        call.reply = api::ReplyHandle(
            [self = shared_from_this()](api::Reply reply) { self->answer_call(bridge_response(std::move(reply))); });
        in_call_ = true;
        answered_ = false;
        // A direct command runs right here, on the thread that read it; its
        // answer is written from here too, without a hop to another thread.
        server_.enter_call();
        const bool known = server_.router->call(std::move(call));
        server_.leave_call();
        if (!known) answer_call(command_not_found_response(name));
    }

    // A request answered from its headers: a small body is read and dropped
    // so the connection can carry the next request; any other body is left
    // unread and the connection ends after the answer.
    void skip_body_then_send(RouterResponse response) {
        const auto length = header_->content_length();
        if (!header_->chunked() && (!length || *length == 0)) return send(std::move(response), Ending::KeepAlive);
        if (header_->chunked() || *length > kMaxSkippedBodyBytes) return send(std::move(response), Ending::Close);
        body_.emplace(std::move(*header_));
        header_.reset();
        body_->body_limit(kMaxSkippedBodyBytes);
        stream_.expires_after(server_.header_deadline);
        http::async_read(stream_, buffer_, *body_,
                         [self = shared_from_this(), response = std::move(response)](beast::error_code error, std::size_t) mutable {
                             self->body_.reset();
                             if (error) return self->close();
                             self->stream_.expires_never();
                             self->send(std::move(response), Ending::KeepAlive);
                         });
    }

    template <class Message>
    void fill_headers(Message& message, const RouterResponse& response, Ending ending) const {
        message.result(static_cast<unsigned>(response.status));
        if (!response.content_type.empty()) message.set(http::field::content_type, response.content_type);
        for (const auto& header : response.headers) message.insert(header.name, header.value);
        message.keep_alive(ending == Ending::KeepAlive && keep_alive_);
    }

    void send(RouterResponse response, Ending ending) {
        header_.reset();
        body_.reset();
        if (ending == Ending::Close) keep_alive_ = false;
        const std::uint64_t length = response.content_length();
        if (head_only_ || response.file) {
            auto message = std::make_shared<http::response<http::empty_body>>();
            fill_headers(*message, response, ending);
            message->content_length(length);
            if (head_only_) return write(message);
            return send_file(message, std::move(*response.file));
        }
        auto message = std::make_shared<http::response<http::string_body>>();
        fill_headers(*message, response, ending);
        message->body() = std::move(response.body);
        message->content_length(length);
        write(message);
    }

    template <class Message>
    void write(std::shared_ptr<Message> message) {
        writing_ = true;
        // A reader that stalls cannot hold the connection, nor the shutdown.
        stream_.expires_after(kWriteDeadline);
        http::async_write(stream_, *message, [self = shared_from_this(), message](beast::error_code error, std::size_t) {
            self->written(error);
        });
    }

    void written(beast::error_code error) {
        writing_ = false;
        if (error || server_.stopping.load()) return close();
        stream_.expires_never();
        if (!keep_alive_) return linger_then_close();
        read_next();
    }

    // The head, then the file's stretch straight from the kernel's page
    // cache to the socket (sendfile), never through a buffer of ours: a
    // video is read at the rate of the disk, not of our copies. The head is
    // handed to the socket here and now, marked as followed by more, so it
    // leaves in the segment that carries the first bytes of the file; only
    // what a full socket does not take is written through the stream.
    void send_file(std::shared_ptr<http::response<http::empty_body>> head, FileStretch stretch) {
        writing_ = true;
        file_ = std::move(stretch);
        file_sent_ = 0;
        file_deadline_armed_ = false;
        if (!stream_.socket().native_non_blocking()) {
            beast::error_code ignored;
            stream_.socket().native_non_blocking(true, ignored);
        }
        std::string unsent = send_head_now(*head);
        if (unsent.empty()) return send_file_pieces();
        arm_file_deadline();
        auto rest = std::make_shared<std::string>(std::move(unsent));
        asio::async_write(stream_, asio::buffer(*rest),
                          [self = shared_from_this(), rest](beast::error_code error, std::size_t) {
                              if (error) return self->file_sent_or_failed(error);
                              self->send_file_pieces();
                          });
    }

    // Before the answer's first wait: the socket's own waits are not the
    // stream's, so a deadline of their own, for the whole answer, as the
    // stream's is for a write. An answer the socket takes at once, as most
    // do, waits for nothing and sets no timer.
    void arm_file_deadline() {
        if (file_deadline_armed_) return;
        file_deadline_armed_ = true;
        stream_.expires_after(kWriteDeadline);
        file_deadline_.expires_after(kWriteDeadline);
        file_deadline_.async_wait([weak = weak_from_this()](beast::error_code error) {
            auto self = weak.lock();
            if (!error && self && self->file_.file) self->close();
        });
    }

    // Sends what the socket takes of the head without waiting; the bytes it
    // did not take, or the whole head when sending failed (the stream's
    // write then meets the same error).
    std::string send_head_now(const http::response<http::empty_body>& head) {
        http::fields::writer writer(head.base(), head.version(), head.result_int());
        std::string text = beast::buffers_to_string(writer.get());
        // A stretch of no bytes has nothing to carry the head out.
        const int more = file_.length > 0 ? MSG_MORE : 0;
        const int socket = stream_.socket().native_handle();
        ssize_t sent;
        do {
            sent = ::send(socket, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL | more);
        } while (sent < 0 && errno == EINTR);
        if (sent > 0) text.erase(0, static_cast<std::size_t>(sent));
        return text;
    }

    void send_file_pieces() {
        const int socket = stream_.socket().native_handle();
        while (file_sent_ < file_.length) {
            off_t offset = static_cast<off_t>(file_.offset + file_sent_);
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(file_.length - file_sent_, kSendfileMostBytes));
            const ssize_t sent = ::sendfile(socket, file_.file->get(), &offset, wanted);
            if (sent > 0) {
                file_sent_ += static_cast<std::uint64_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                arm_file_deadline();
                stream_.socket().async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code error) {
                    if (error) return self->file_sent_or_failed(error);
                    self->send_file_pieces();
                });
                return;
            }
            // A file system that cannot hand its pages to a socket: the rest
            // is read and written by us.
            if (sent < 0 && (errno == EINVAL || errno == ENOSYS)) return copy_file_pieces();
            // A file that shrank under the answer ends the connection: its
            // length was promised already.
            return file_sent_or_failed(beast::error_code(sent < 0 ? errno : EIO, boost::system::system_category()));
        }
        file_sent_or_failed({});
    }

    void copy_file_pieces() {
        if (file_sent_ == file_.length) return file_sent_or_failed({});
        arm_file_deadline();
        file_buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file_.length - file_sent_, kStreamChunkBytes)));
        ssize_t got;
        do {
            got = ::pread(file_.file->get(), file_buffer_.data(), file_buffer_.size(),
                          static_cast<off_t>(file_.offset + file_sent_));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            return file_sent_or_failed(beast::error_code(got < 0 ? errno : EIO, boost::system::system_category()));
        }
        asio::async_write(stream_, asio::buffer(file_buffer_.data(), static_cast<std::size_t>(got)),
                          [self = shared_from_this()](beast::error_code error, std::size_t count) {
                              if (error) return self->file_sent_or_failed(error);
                              self->file_sent_ += count;
                              self->copy_file_pieces();
                          });
    }

    void file_sent_or_failed(beast::error_code error) {
        if (file_deadline_armed_) file_deadline_.cancel();
        file_deadline_armed_ = false;
        file_ = {};
        file_buffer_ = {};
        written(error);
    }

    // Stops sending, then reads and drops what the client still sends for a
    // while: closing with unread bytes would reset the connection, and the
    // client could lose the answer it has not read yet.
    void linger_then_close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(kLingerDeadline);
        drain();
    }

    void drain() {
        buffer_.clear();
        stream_.async_read_some(buffer_.prepare(64 * 1024), [self = shared_from_this()](beast::error_code error, std::size_t got) {
            self->drained_ += got;
            if (error || self->drained_ > kLingerBytes || self->server_.stopping.load()) return self->close();
            self->drain();
        });
    }

    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    ServeMode::Server& server_;
    beast::tcp_stream stream_;
    const asio::ip::address client_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> header_;
    std::optional<http::request_parser<http::string_body>> body_;
    // The body of known length being read (read_body_of_length), and how
    // much of it has come.
    std::string sized_body_;
    std::size_t body_filled_ = 0;
    // The file being answered, while it is.
    FileStretch file_;
    std::uint64_t file_sent_ = 0;
    std::vector<char> file_buffer_;
    asio::steady_timer file_deadline_{stream_.get_executor()};
    bool file_deadline_armed_ = false;
    bool keep_alive_ = true;
    bool head_only_ = false;
    std::atomic<bool> in_call_{false};
    std::atomic<bool> writing_{false};
    std::atomic<bool> answered_{false};
    std::size_t drained_ = 0;
};

}  // namespace

std::optional<RouterResponse> ServeMode::Server::answer_from_headers(const Request& request) const {
    if (!host_allowed(request) || !origin_allowed(request)) return json_answer(403, "forbidden origin");
    if (is_call(request)) {
        if (!same_secret(header_value(request, "X-Vantro-Token"), token)) return json_answer(401, "missing or wrong token");
        const std::string_view name = raw_path(request).substr(std::string_view("/ipc/").size());
        if (name.empty() || name.find('/') != std::string_view::npos) return status_only(404);
        return std::nullopt;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) return status_only(404);

    // The router answers ranges itself.
    std::optional<std::string_view> range;
    if (request.find(http::field::range) != request.end()) range = header_value(request, http::field::range);
    std::string_view path = raw_path(request);
    if (path == kServeAssetPrefix || path.starts_with(std::string(kServeAssetPrefix) + "/")) {
        if (!admitted_by_cookie(request)) return json_answer(401, "missing or wrong token");
        return router->asset(path.substr(kServeAssetPrefix.size()), range);
    }
    const bool token_in_address = same_secret(query_value(request, "token"), token);
    if (!token_in_address && !admitted_by_cookie(request)) return json_answer(401, "missing or wrong token");
    RouterResponse page = router->page(path);
    if (token_in_address) {
        page.headers.push_back(
            {"Set-Cookie", std::string(kServeTokenCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict"});
    }
    return page;
}

void ServeMode::Server::add_thread() {
    std::lock_guard lock(threads_mutex);
    if (thread_count >= kMostServeThreads) return;
    const auto serve = [this](std::stop_token) {
        // sendfile has no MSG_NOSIGNAL: a client gone mid-answer must end
        // the answer with EPIPE, not the process with SIGPIPE.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        io.run();
    };
    if (threads.start(fmt::format("serve-{}", thread_count), serve)) ++thread_count;
}

void ServeMode::Server::enter_call() {
    const std::size_t running = ++calls_running;
    bool every_thread_busy = false;
    {
        std::lock_guard lock(threads_mutex);
        every_thread_busy = running >= thread_count;
    }
    if (every_thread_busy) {
        try {
            add_thread();
        } catch (const std::system_error&) {
            // The system refused a thread: the threads there are carry on.
        }
    }
}

void ServeMode::Server::accept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (error) {
            // Out of descriptors, say: try again shortly rather than spin.
            accept_pause.expires_after(std::chrono::milliseconds(50));
            accept_pause.async_wait([this](beast::error_code waited) {
                if (!waited) accept();
            });
            return;
        }
        {
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            const auto peer = socket.remote_endpoint(ignored);
            std::shared_ptr<Session> session;
            if (!ignored) {
                std::lock_guard lock(sessions_mutex);
                std::size_t& open = per_client[peer.address()];
                if (open < kMaxServeConnectionsPerClient) {
                    ++open;
                    session = std::make_shared<Session>(*this, std::move(socket), peer.address());
                    std::erase_if(sessions, [](const std::weak_ptr<Session>& entry) { return entry.expired(); });
                    sessions.push_back(session);
                }
            }
            // Over the cap the connection is closed at once, when `socket`
            // goes out of scope.
            if (session) session->start();
        }
        accept();
    });
}

ServeMode::ServeMode(std::unique_ptr<Server> server) : server_(std::move(server)) {}

ServeMode::~ServeMode() { stop(); }

Result<std::unique_ptr<ServeMode>> ServeMode::start(Dispatcher& dispatcher, const PageFiles& pages,
                                                    DialogHost& dialogs, std::uint16_t port,
                                                    std::chrono::milliseconds header_deadline) {
    auto server = std::make_unique<Server>();
    server->header_deadline = header_deadline;
    // 32 random bytes: nobody guesses the token of a run.
    server->token = TRY(platform::random_hex(32));
    beast::error_code error;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    server->acceptor.open(endpoint.protocol(), error);
    if (!error) server->acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) server->acceptor.bind(endpoint, error);
    if (!error) server->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return fail("failed to listen on 127.0.0.1:{}", port);
    server->port = server->acceptor.local_endpoint().port();
    server->origin = "http://127.0.0.1:" + std::to_string(server->port);
    server->plugins = std::make_unique<PluginCommands>(dialogs, server->events);
    server->assets = std::make_unique<AssetProtocol>(server->origin, AssetScope::standard());
    server->router = std::make_unique<Router>(dispatcher, *server->plugins, pages, *server->assets);

    server->accept();
    // The threads exist before the address is printed, so the first call
    // does not wait for one to start.
    try {
        for (std::size_t index = 0; index < kFirstServeThreads; ++index) server->add_thread();
    } catch (const std::system_error& refused) {
        server->acceptor.close();
        server->work.reset();
        server->io.stop();
        server->threads.close_and_join();
        return fail("the server on 127.0.0.1:{} did not start: {}", server->port, refused.what());
    }
    return std::unique_ptr<ServeMode>(new ServeMode(std::move(server)));
}

std::uint16_t ServeMode::port() const { return server_->port; }
const std::string& ServeMode::token() const { return server_->token; }

std::string ServeMode::address() const {
    return fmt::format("http://127.0.0.1:{}/?token={}", server_->port, server_->token);
}

void ServeMode::stop() {
    if (!server_ || server_->stopping.exchange(true)) return;
    Server& server = *server_;
    asio::dispatch(server.acceptor.get_executor(), [&server] {
        beast::error_code ignored;
        server.acceptor.close(ignored);
        server.accept_pause.cancel();
    });
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard lock(server.sessions_mutex);
        for (auto& entry : server.sessions) {
            if (auto session = entry.lock()) open.push_back(std::move(session));
        }
    }
    for (auto& session : open) session->shut_down();
    open.clear();
    // The threads return once the last connection has ended.
    server.work.reset();
    server.threads.close_and_join();
}

}  // namespace vantro::lib
