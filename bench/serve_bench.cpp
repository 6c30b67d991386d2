// The serve mode as the page meets it: how soon a freshly spawned `vantro
// --serve` answers its first page request and its first command, with a
// fresh per-user folder and with an existing one, beside a bare server of
// the same shape spawned the same way; a small command's round trip beside a
// refused call on the same connection and beside a bare server; a direct
// command while a long crop runs, beside the same command alone; and how fast
// a large file comes through the asset protocol in 1 MiB ranges, beside `cat`
// and beside a bare server sending the same ranges with sendfile.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "bench_failure.h"
#include "loopback_listener.h"
#include "lib/asset_protocol.h"
#include "platform/child_process.h"
#include "platform/unique_fd.h"
#include "support/media_fixtures.h"
#include "support/serve_process.h"

namespace serve_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vantro::bench::fail;

// This executable started again with VANTRO_BENCH_BARE_SERVER set is the
// baseline server: it binds, prints the same address line, answers a page
// and a command on the loopback address, and nothing else. It runs before
// the benchmarks' main and exits there.
constexpr const char* kBareServerVariable = "VANTRO_BENCH_BARE_SERVER";
[[maybe_unused]] const bool kBareServerRan = [] {
    if (std::getenv(kBareServerVariable) == nullptr) return false;
    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<div id=\"root\"></div>", "text/html");
    });
    server.Post("/ipc/get_app_locale", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("\"zh-CN\"", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::printf("serving http://127.0.0.1:%d/?token=%s\n", port, std::string(64, '0').c_str());
    std::fflush(stdout);
    // It ends by the stop signal's default action.
    server.listen_after_bind();
    std::_Exit(0);
}();

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One folder for the run, removed when the run ends.
fs::path bench_folder() {
    struct Folder {
        Folder() {
            std::string pattern = (fs::temp_directory_path() / "vantro-bench-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make the benchmark folder");
            path = pattern;
            fs::create_directories(path / "appdata");
        }
        ~Folder() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
        fs::path path;
    };
    static const Folder folder;
    return folder.path;
}

struct Serving {
    vantro::platform::Child child;
    int port = 0;
    std::string token;
};

vantro::platform::Child started(const vantro::platform::ChildSpec& spec) {
    auto child = vantro::platform::Child::spawn(spec);
    if (!child) fail("cannot start " + spec.program.string() + ": " + child.message());
    return std::move(child).value();
}

// Spawns `vantro --serve` (or the bare server) with standard output on a
// pipe and reads its one address line as soon as it is written.
enum class Program { Vantro, BareServer };
Serving spawn_serve(const fs::path& appdata = bench_folder() / "appdata", Program program = Program::Vantro) {
    vantro::platform::ChildSpec spec;
    spec.program = program == Program::Vantro ? fs::path(VANTRO_EXECUTABLE_PATH) : fs::read_symlink("/proc/self/exe");
    if (program == Program::Vantro) spec.arguments = {"--serve"};
    spec.environment = {{"APPDATA", appdata.string()}, {"CLOUD_API_BASE_URL", "http://127.0.0.1:9/api"}};
    if (program == Program::BareServer) spec.environment.emplace_back(kBareServerVariable, "1");
    spec.standard_output = vantro::platform::ChildOutput::capture();
    vantro::platform::Child child = started(spec);
    std::string line;
    char c;
    while (::read(child.stdout_pipe(), &c, 1) == 1 && c != '\n') line.push_back(c);
    static const std::regex pattern(R"(^serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})$)");
    std::smatch match;
    if (!std::regex_match(line, match, pattern)) fail("unexpected serve line: " + line);
    return Serving{std::move(child), std::stoi(match[1]), match[2]};
}

void stop(Serving& serving) {
    serving.child.signal(SIGTERM);
    (void)serving.child.wait();
}

double spawn_true_ms() {
    const auto start = Clock::now();
    vantro::platform::ChildSpec spec;
    spec.program = "/bin/true";
    (void)started(spec).wait();
    return milliseconds_since(start);
}

struct FirstAnswers {
    double page_ms = 0;
    double command_ms = 0;
};

// Spawn, then the page with the token, then one command on the same
// connection; the time of each answer since the spawn.
FirstAnswers first_answers(const fs::path& appdata, Program program) {
    const auto start = Clock::now();
    Serving serving = spawn_serve(appdata, program);
    httplib::Client client("127.0.0.1", serving.port);
    client.set_tcp_nodelay(true);
    auto page = client.Get(("/?token=" + serving.token).c_str());
    FirstAnswers answers;
    answers.page_ms = milliseconds_since(start);
    auto command = client.Post("/ipc/get_app_locale", {{"X-Vantro-Token", serving.token}}, "{}", "application/json");
    answers.command_ms = milliseconds_since(start);
    stop(serving);
    if (!page || page->status != 200 || !command || command->status != 200) fail("no answer from the spawned server");
    return answers;
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each repeat spawns three times: with a per-user folder made for it alone
// (a first start creates the database), with the folder of the repeat before
// (an existing database), and the bare server; the medians over the repeats
// are the figures.
void BM_ColdStartToFirstAnswers(benchmark::State& state) try {
    std::vector<double> fresh_ms;
    std::vector<double> fresh_page_ms;
    std::vector<double> existing_ms;
    std::vector<double> bare_ms;
    std::vector<double> true_ms;
    const fs::path existing = bench_folder() / "existing-appdata";
    (void)first_answers(existing, Program::Vantro);
    int repeat = 0;
    for (auto _ : state) {
        const fs::path fresh = bench_folder() / ("fresh-appdata-" + std::to_string(repeat++));
        true_ms.push_back(spawn_true_ms());
        FirstAnswers first = first_answers(fresh, Program::Vantro);
        fresh_ms.push_back(first.command_ms);
        fresh_page_ms.push_back(first.page_ms);
        existing_ms.push_back(first_answers(existing, Program::Vantro).command_ms);
        bare_ms.push_back(first_answers(bench_folder() / "bare-appdata", Program::BareServer).command_ms);
        state.SetIterationTime(first.command_ms / 1000.0);
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
    }
    const double bare = median_of(bare_ms);
    state.counters["fresh_command_ms"] = median_of(fresh_ms);
    state.counters["fresh_page_ms"] = median_of(fresh_page_ms);
    state.counters["existing_command_ms"] = median_of(existing_ms);
    state.counters["bare_server_command_ms"] = bare;
    state.counters["spawn_true_ms"] = median_of(true_ms);
    state.counters["fresh_vs_bare"] = median_of(fresh_ms) / bare;
    state.counters["existing_vs_bare"] = median_of(existing_ms) / bare;
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_ColdStartToFirstAnswers)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

double round_trip_us(httplib::Client& client, const std::string& path, const httplib::Headers& headers) {
    const auto start = Clock::now();
    auto response = client.Post(path.c_str(), headers, "{}", "application/json");
    if (!response) fail("no answer to " + path);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// `get_app_locale` beside a call refused for its token (401: the serve mode
// answers it from the headers and runs nothing) on the same kept-alive
// connection, and beside a bare cpp-httplib server answering the same text in
// this process. The three alternate call by call, so a busy machine slows
// them alike.
void BM_LocaleRoundTripBesideRefusedCall(benchmark::State& state) try {
    vantro::testing::TempFolder folder;
    vantro::testing::ServeProcess serve(folder);
    httplib::Server bare;
    bare.set_tcp_nodelay(true);
    bare.Post("/ipc/get_app_locale", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("\"zh-CN\"", "application/json");
    });
    const int bare_port = bare.bind_to_any_port("127.0.0.1");
    if (bare_port < 0) fail("the bare server could not bind");
    std::thread listener([&] { bare.listen_after_bind(); });
    const vantro::bench::OnScopeExit stop_bare([&] {
        bare.stop();
        listener.join();
    });

    httplib::Client client("127.0.0.1", serve.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    httplib::Client bare_client("127.0.0.1", bare_port);
    bare_client.set_keep_alive(true);
    bare_client.set_tcp_nodelay(true);
    const httplib::Headers token{{"X-Vantro-Token", serve.token()}};
    const httplib::Headers wrong_token{{"X-Vantro-Token", std::string(serve.token().size(), '0')}};
    const auto status_of = [&](const httplib::Headers& with) {
        auto response = client.Post("/ipc/get_app_locale", with, "{}", "application/json");
        return response ? response->status : 0;
    };
    if (const int status = status_of(wrong_token); status != 401)
        fail("get_app_locale with a wrong token answered " + std::to_string(status) + ", not 401");
    if (const int status = status_of(token); status != 200)
        fail("get_app_locale answered " + std::to_string(status) + ", not 200");

    std::vector<double> locale_us;
    std::vector<double> refused_us;
    std::vector<double> bare_us;
    for (auto _ : state) {
        for (int call = 0; call < 5000; ++call) {
            locale_us.push_back(round_trip_us(client, "/ipc/get_app_locale", token));
            refused_us.push_back(round_trip_us(client, "/ipc/get_app_locale", wrong_token));
            bare_us.push_back(round_trip_us(bare_client, "/ipc/get_app_locale", {}));
        }
    }
    const double locale = median_of(locale_us);
    const double refused = median_of(refused_us);
    const double baseline = median_of(bare_us);
    state.counters["locale_median_us"] = locale;
    state.counters["refused_median_us"] = refused;
    state.counters["bare_server_median_us"] = baseline;
    state.counters["locale_vs_refused"] = locale / refused;
    state.counters["refused_vs_bare"] = refused / baseline;
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_LocaleRoundTripBesideRefusedCall)->Iterations(1)->Unit(benchmark::kMillisecond);

// A direct command called while `crop_image_file` of a 6000 x 4000 JPEG is
// running (from the moment the application opens the photo), beside the same
// command called alone.
void BM_DirectCommandWhileCropRuns(benchmark::State& state) try {
    vantro::testing::TempFolder folder;
    const fs::path source = folder / "photo.jpg";
    vantro::testing::write_solid_image(source, 6000, 4000, {120, 80, 40});
    vantro::testing::ServeProcess serve(folder);
    httplib::Client client("127.0.0.1", serve.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    const httplib::Headers token{{"X-Vantro-Token", serve.token()}};
    const std::string direct = "/ipc/list_workflow_automation_tasks";
    const std::string crop_body = nlohmann::json{{"payload",
                                                  {{"sourcePath", source.string()},
                                                   {"outputPath", (folder / "out.png").string()},
                                                   {"x", 1}, {"y", 1}, {"width", 5990}, {"height", 3990}}}}
                                      .dump();
    std::vector<double> alone_us;
    std::vector<double> during_us;
    for (auto _ : state) {
        for (int call = 0; call < 20; ++call) alone_us.push_back(round_trip_us(client, direct, token));
        vantro::platform::UniqueFd watch(::inotify_init1(IN_CLOEXEC));
        if (!watch || ::inotify_add_watch(watch.get(), source.c_str(), IN_OPEN) < 0) fail("cannot watch the photo");
        auto crop = std::async(std::launch::async, [&] {
            return httplib::Client("127.0.0.1", serve.port())
                .Post("/ipc/crop_image_file", token, crop_body, "application/json");
        });
        pollfd opened{watch.get(), POLLIN, 0};
        if (::poll(&opened, 1, 60'000) != 1) fail("the crop did not open the photo within a minute");
        during_us.push_back(round_trip_us(client, direct, token));
        const bool crop_still_running = crop.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
        auto cropped = crop.get();
        if (!cropped || cropped->status != 200 || !crop_still_running) {
            state.SkipWithError("the crop failed or ended before the direct command");
            return;
        }
    }
    const double alone = median_of(alone_us);
    const double during = median_of(during_us);
    state.counters["alone_median_us"] = alone;
    state.counters["during_crop_median_us"] = during;
    state.counters["during_vs_alone"] = during / alone;
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_DirectCommandWhileCropRuns)->Iterations(10)->Unit(benchmark::kMillisecond);

constexpr std::uint64_t kAssetFileBytes = 100ull * 1024 * 1024;
constexpr std::uint64_t kRangeBytes = 1024 * 1024;

fs::path big_file() {
    const fs::path path = bench_folder() / "big video.bin";
    if (!fs::exists(path) || fs::file_size(path) != kAssetFileBytes) {
        std::ofstream out(path, std::ios::binary);
        std::string block(1024 * 1024, '\0');
        for (std::size_t index = 0; index < block.size(); ++index) block[index] = static_cast<char>(index * 31 % 251);
        for (std::uint64_t written = 0; written < kAssetFileBytes; written += block.size()) out << block;
    }
    return path;
}

std::string encode_component(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

double cat_seconds(const fs::path& path) {
    vantro::platform::ChildSpec spec;
    spec.program = "/bin/cat";
    spec.arguments = {path.string()};
    const auto start = Clock::now();
    (void)started(spec).wait();
    return milliseconds_since(start) / 1000.0;
}

// A client that reads ranges as a media player does: requests one after
// another on one kept-alive connection, each body received into a large
// buffer and dropped. (cpp-httplib's client polls before every 4 KiB read;
// through it, the figure would be the client's own rate.) Each body byte is
// copied once, out of the kernel, as `cat` copies it: the part of a body that
// arrives with the head is counted where it lies, not copied again beside
// the head, or the figure would include the client's own copies.
class RangeReader {
public:
    explicit RangeReader(int port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), buffer_(4 << 20) {
        if (!socket_) fail("no socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("cannot connect");
        int on = 1;
        ::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    struct Answer {
        int status = 0;
        std::uint64_t body_bytes = 0;
    };

    Answer get(const std::string& request) {
        for (std::string_view left = request; !left.empty();) {
            const ssize_t sent = ::send(socket_.get(), left.data(), left.size(), MSG_NOSIGNAL);
            if (sent <= 0) fail("the request could not be sent");
            left.remove_prefix(static_cast<std::size_t>(sent));
        }
        // No second request is sent before this answer has been read, so
        // what follows the head in a read is this answer's body.
        constexpr std::size_t kMostHeadBytes = 8192;
        std::string head;
        std::size_t head_end = std::string::npos;
        std::uint64_t received = 0;
        while (head_end == std::string::npos) {
            const std::size_t got = receive();
            const std::size_t kept_before = head.size();
            head.append(buffer_.data(), std::min(got, kMostHeadBytes - kept_before));
            head_end = head.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                received = got - (head_end + 4 - kept_before);
                head.resize(head_end + 4);
            } else if (head.size() == kMostHeadBytes) {
                fail("an answer head over 8 KiB");
            }
        }
        Answer answer;
        answer.status = std::stoi(head.substr(9, 3));
        const auto length_at = head.find("Content-Length: ");
        if (length_at == std::string::npos) fail("an answer without Content-Length");
        const std::uint64_t length = std::stoull(head.substr(length_at + 16));
        while (received < length) received += receive();
        if (received != length) fail("more than the promised length");
        answer.body_bytes = length;
        return answer;
    }

private:
    std::size_t receive() {
        const ssize_t got = ::recv(socket_.get(), buffer_.data(), buffer_.size(), 0);
        if (got <= 0) fail("the server ended the connection");
        return static_cast<std::size_t>(got);
    }

    vantro::platform::UniqueFd socket_;
    std::vector<char> buffer_;
};

// The floor: a bare server in this process that answers the same range
// requests on one connection with a head of its own and sendfile from a file
// opened once, each stretch cut to the asset protocol's most, and does
// nothing else (no checks, no headers beyond the length and the range). What
// the serve mode takes beyond it is the protocol's own cost; what it takes
// beyond `cat` is loopback TCP's and the client's.
class BareRangeServer {
public:
    explicit BareRangeServer(const fs::path& path)
        : file_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat status {};
        if (!file_ || ::fstat(file_.get(), &status) != 0) fail("the bare range server cannot open the file");
        size_ = static_cast<std::uint64_t>(status.st_size);
        sockaddr_in address{};
        listener_ = vantro::bench::listen_on_loopback(address, "the bare range server");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~BareRangeServer() {
        // Wakes the accept, or the read of the next request.
        ::shutdown(listener_.get(), SHUT_RDWR);
        {
            std::lock_guard lock(connection_mutex_);
            if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
        }
        thread_.join();
    }

    BareRangeServer(const BareRangeServer&) = delete;
    BareRangeServer& operator=(const BareRangeServer&) = delete;

    int port() const { return port_; }

private:
    void serve() {
        // sendfile has no MSG_NOSIGNAL: a client gone mid-answer ends the
        // answer with EPIPE.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        vantro::platform::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) return;
        {
            std::lock_guard lock(connection_mutex_);
            connection_ = connection.get();
        }
        int on = 1;
        ::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        while (answer_one(connection.get())) {
        }
        std::lock_guard lock(connection_mutex_);
        connection_ = -1;
    }

    bool answer_one(int connection) {
        std::size_t head_end;
        while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
            char buffer[8192];
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return false;
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string head = pending_.substr(0, head_end);
        pending_.erase(0, head_end + 4);
        const auto range_at = head.find("Range: bytes=");
        if (range_at == std::string::npos) return false;
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        if (std::sscanf(head.c_str() + range_at, "Range: bytes=%" SCNu64 "-%" SCNu64, &first, &last) != 2 ||
            first >= size_ || last < first) {
            return false;
        }
        last = std::min({last, size_ - 1, first + vantro::lib::kMaxRangeBytes - 1});
        const std::uint64_t length = last - first + 1;
        const std::string answer = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
                                   "-" + std::to_string(last) + "/" + std::to_string(size_) +
                                   "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
        // MSG_MORE: the head leaves with the first bytes of the file.
        if (::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_MORE) !=
            static_cast<ssize_t>(answer.size())) {
            return false;
        }
        off_t offset = static_cast<off_t>(first);
        for (std::uint64_t left = length; left > 0;) {
            const ssize_t sent = ::sendfile(connection, file_.get(), &offset, static_cast<std::size_t>(left));
            if (sent <= 0) return false;
            left -= static_cast<std::uint64_t>(sent);
        }
        return true;
    }

    vantro::platform::UniqueFd file_;
    vantro::platform::UniqueFd listener_;
    std::uint64_t size_ = 0;
    int port_ = 0;
    std::string pending_;
    std::mutex connection_mutex_;
    int connection_ = -1;  // guarded by connection_mutex_
    std::thread thread_;
};

// The whole file read in ranges, one request after another on the reader's
// connection; the seconds it took.
double read_in_ranges(RangeReader& reader, const std::string& request_head) {
    const auto start = Clock::now();
    std::uint64_t offset = 0;
    while (offset < kAssetFileBytes) {
        auto part = reader.get(request_head + std::to_string(offset) + "-" + std::to_string(offset + kRangeBytes - 1) +
                               "\r\n\r\n");
        if (part.status != 206 || part.body_bytes == 0) fail("range not answered");
        offset += part.body_bytes;  // the answer may be cut short of the range
    }
    return milliseconds_since(start) / 1000.0;
}

// The asset protocol beside `cat` of the same file and beside the bare range
// server (the same client, the same ranges); the three alternate in every
// iteration, and the fastest iteration of each is its figure, so a busy
// moment of the machine weighs on none.
void BM_AssetRangesBesideCat(benchmark::State& state) try {
    const fs::path path = big_file();
    Serving serving = spawn_serve();
    BareRangeServer bare(path);
    RangeReader reader(serving.port);
    RangeReader bare_reader(bare.port());
    const std::string request_head = "GET /asset/" + encode_component(path.string()) +
                                     " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serving.port) +
                                     "\r\nCookie: vantro_token=" + serving.token + "\r\nRange: bytes=";
    const std::string bare_head = "GET /file HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bare.port()) +
                                  "\r\nRange: bytes=";
    double asset_s = std::numeric_limits<double>::infinity();
    double bare_s = asset_s;
    double cat_s = asset_s;
    for (auto _ : state) {
        cat_s = std::min(cat_s, cat_seconds(path));
        bare_s = std::min(bare_s, read_in_ranges(bare_reader, bare_head));
        const double asset = read_in_ranges(reader, request_head);
        asset_s = std::min(asset_s, asset);
        state.SetIterationTime(asset);
    }
    stop(serving);
    const double mib = static_cast<double>(kAssetFileBytes) / (1024.0 * 1024.0);
    state.counters["asset_MiBps"] = mib / asset_s;
    state.counters["bare_sendfile_MiBps"] = mib / bare_s;
    state.counters["cat_MiBps"] = mib / cat_s;
    state.counters["asset_time_vs_cat"] = asset_s / cat_s;
    state.counters["asset_time_vs_bare"] = asset_s / bare_s;
    state.counters["bare_time_vs_cat"] = bare_s / cat_s;
} catch (const std::exception& failure) {
    vantro::bench::skip(state, failure);
}
BENCHMARK(BM_AssetRangesBesideCat)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace serve_bench
