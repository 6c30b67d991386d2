#include "lib/serve_mode.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app_state/app_state.h"
#include "lib/asset_protocol.h"
#include "lib/command_runtime.h"
#include "lib/command_table.h"
#include "lib/dispatcher.h"
#include "platform/unique_fd.h"

#include "support/media_fixtures.h"
#include "support/serve_process.h"
#include "support/serve_with_jobs_in_flight.h"

namespace vantro::lib {
namespace {

namespace fs = std::filesystem;
using testing::ServeProcess;
using testing::TempFolder;

constexpr std::size_t kMaxRangeBytesForTest = kMaxRangeBytes;

TEST(ServeMode, AnswersCommandsWithTheirResultOrFailureText) {
    TempFolder folder;
    ServeProcess serve(folder);

    EXPECT_EQ(serve.call("get_app_locale"), (std::pair<int, std::string>{200, "\"zh-CN\""}));
    EXPECT_EQ(serve.call("set_app_locale", R"({"locale":"FR","state":1})"), (std::pair<int, std::string>{200, "\"fr\""}));
    EXPECT_EQ(serve.call("get_app_locale", R"({"unused":[1,2]})"), (std::pair<int, std::string>{200, "\"fr\""}));

    struct Case {
        std::string command;
        std::string body;
        std::string content_type;
        int status;
        std::string answer;
    };
    const Case cases[] = {
        {"set_app_locale", "{}", "application/json", 400,
         R"("invalid args `locale` for command `set_app_locale`: command set_app_locale missing required key locale")"},
        {"set_app_locale", "[]", "application/json", 400,
         R"("invalid args `locale` for command `set_app_locale`: command set_app_locale missing required key locale")"},
        {"set_app_locale", R"({"locale":5})", "application/json", 400,
         R"("invalid args `locale` for command `set_app_locale`: invalid type: integer `5`, expected a string")"},
        {"set_app_locale", "raw", "application/octet-stream", 400,
         R"("invalid args `locale` for command `set_app_locale`: command set_app_locale expected a value for key locale but the IPC call used a bytes payload")"},
        {"get_app_locale_", "{}", "application/json", 404, R"("Command get_app_locale_ not found")"},
        {"Get_app_locale", "{}", "application/json", 404, R"("Command Get_app_locale not found")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serve.call(c.command, c.body, c.content_type), (std::pair<int, std::string>{c.status, c.answer}))
            << c.command << " " << c.body;
    }

    auto [status, answer] = serve.call("set_app_locale", "{\"locale\":");
    EXPECT_EQ(status, 400);
    EXPECT_NE(answer.find("not valid JSON"), std::string::npos) << answer;
    std::tie(status, answer) = serve.call("set_app_locale", "{\"locale\":\"\xFF\"}");
    EXPECT_EQ(status, 400);
}

TEST(ServeMode, RefusesCallersThatAreNotThePage) {
    TempFolder folder;
    ServeProcess serve(folder);
    auto client = serve.client();

    auto no_token = client.Post("/ipc/set_app_locale", R"({"locale":"en"})", "application/json");
    ASSERT_TRUE(no_token);
    EXPECT_EQ(no_token->status, 401);
    auto wrong_token = client.Post("/ipc/set_app_locale", {{"X-Vantro-Token", std::string(64, 'a')}},
                                   R"({"locale":"en"})", "application/json");
    ASSERT_TRUE(wrong_token);
    EXPECT_EQ(wrong_token->status, 401);

    auto foreign_origin = client.Post("/ipc/set_app_locale",
                                      {{"X-Vantro-Token", serve.token()}, {"Origin", "http://evil.example"}},
                                      R"({"locale":"en"})", "application/json");
    ASSERT_TRUE(foreign_origin);
    EXPECT_EQ(foreign_origin->status, 403);
    auto foreign_host = client.Post("/ipc/set_app_locale",
                                    {{"X-Vantro-Token", serve.token()}, {"Host", "attacker.example"}},
                                    R"({"locale":"en"})", "application/json");
    ASSERT_TRUE(foreign_host);
    EXPECT_EQ(foreign_host->status, 403);

    // Nothing of the refused calls ran.
    EXPECT_EQ(serve.call("get_app_locale"), (std::pair<int, std::string>{200, "\"zh-CN\""}));

    std::string oversized(kMaxServeBodyBytes + 1, ' ');
    auto too_large = client.Post("/ipc/get_app_locale", {{"X-Vantro-Token", serve.token()}}, oversized, "application/json");
    ASSERT_TRUE(too_large);
    EXPECT_EQ(too_large->status, 413);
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

TEST(ServeMode, ThePageLoadWithTheTokenSetsTheCookieThatAdmitsPageAndAssets) {
    TempFolder folder;
    const std::string picture = (folder / "a b%41.png").string();
    std::ofstream(picture, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(2'000'000, 'p');
    ServeProcess serve(folder);
    auto client = serve.client();
    const std::string asset_path = "/asset/" + encode_component(picture);

    auto without = client.Get("/");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->status, 401);
    auto wrong = client.Get(("/?token=" + std::string(64, '0')).c_str());
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    auto asset_without_cookie = client.Get(asset_path.c_str());
    ASSERT_TRUE(asset_without_cookie);
    EXPECT_EQ(asset_without_cookie->status, 401);

    auto first = client.Get(("/?token=" + serve.token()).c_str());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->get_header_value("Content-Type"), "text/html");
    EXPECT_NE(first->body.find("<div id=\"root\">"), std::string::npos);
    const std::string cookie = first->get_header_value("Set-Cookie");
    EXPECT_EQ(cookie, "vantro_token=" + serve.token() + "; Path=/; HttpOnly; SameSite=Strict");

    httplib::Headers with_cookie{{"Cookie", "other=1; vantro_token=" + serve.token()}};
    auto route = client.Get("/products/p1/workspace", with_cookie);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->status, 200);
    EXPECT_EQ(route->body, first->body) << "every route is the entry document";

    auto whole = client.Get(asset_path.c_str(), with_cookie);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(whole->body.size(), 2'000'008u);
    EXPECT_EQ(whole->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:" + std::to_string(serve.port()));

    // The router cuts the range; the server must not cut it again.
    httplib::Headers ranged = with_cookie;
    ranged.emplace("Range", "bytes=0-");
    auto part = client.Get(asset_path.c_str(), ranged);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 0-1023999/2000008");
    EXPECT_EQ(part->body.size(), kMaxRangeBytesForTest);
    httplib::Headers several = with_cookie;
    several.emplace("Range", "bytes=0-3,8-9");
    auto multipart = client.Get(asset_path.c_str(), several);
    ASSERT_TRUE(multipart);
    EXPECT_EQ(multipart->status, 206);
    EXPECT_TRUE(multipart->get_header_value("Content-Type").starts_with("multipart/byteranges; boundary="));
    EXPECT_NE(multipart->body.find("Content-Range: bytes 8-9/2000008\r\n\r\npp"), std::string::npos);

    auto missing = client.Get(("/asset/" + encode_component((folder / "none.png").string())).c_str(), with_cookie);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    auto climbing = client.Get(("/asset/" + encode_component((folder / "x/../a b%41.png").string())).c_str(), with_cookie);
    ASSERT_TRUE(climbing);
    EXPECT_EQ(climbing->status, 403);

    httplib::Headers embedded = with_cookie;
    embedded.emplace("Sec-Fetch-Site", "same-site");
    auto from_other_site = client.Get(asset_path.c_str(), embedded);
    ASSERT_TRUE(from_other_site);
    EXPECT_EQ(from_other_site->status, 403) << "another server on this machine must not embed our files";
}

TEST(ServeMode, TheShellsCommandsAnswerOnTheBridgeWithQueuedDialogAnswers) {
    TempFolder folder;
    ServeProcess serve(folder, {{"VANTRO_TEST_DIALOG_ANSWERS", R"(["/chosen/folder", null])"}});
    EXPECT_EQ(serve.call("plugin:app|version"), (std::pair<int, std::string>{200, "\"1.0.0\""}));
    EXPECT_EQ(serve.call("plugin%3Aapp%7Cname"), (std::pair<int, std::string>{200, "\"VANTRO\""}));
    EXPECT_EQ(serve.call("plugin:dialog|open", R"({"options":{"directory":true}})"),
              (std::pair<int, std::string>{200, "\"/chosen/folder\""}));
    EXPECT_EQ(serve.call("plugin:dialog|open", R"({"options":{}})"), (std::pair<int, std::string>{200, "null"}));
    EXPECT_EQ(serve.call("plugin:dialog|open", R"({"options":{}})"),
              (std::pair<int, std::string>{400, "\"the open dialog cannot be shown without a window\""}));
    EXPECT_EQ(serve.call("plugin:window|close"),
              (std::pair<int, std::string>{400, "\"Command plugin:window|close not allowed by ACL\""}));
}

TEST(ServeMode, StopsCleanlyOnSigterm) {
    TempFolder folder;
    ServeProcess serve(folder);
    EXPECT_EQ(serve.call("get_app_locale").first, 200);
    serve.process().signal(SIGTERM);
    auto status = serve.process().wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(serve.process().standard_output().find("[INFO]"), std::string::npos)
        << "standard output carries only the address line";
}

// The orderly stop stops every background job and waits for it, without
// sitting out their time limits: a catalog synchronisation the cloud never
// answers, a runtime bundle download that never ends and an ffmpeg install
// under way. In the sanitizer build the executable carries the sanitizer
// too, and a thread still running at exit shows in its report. The wait is
// a guard, not a measure of speed: jobs that sat out their limits would hold
// the exit for minutes; how long it takes is measured in the serve shutdown
// benchmark.
TEST(ServeMode, StopsEveryBackgroundJobInTimeOnSigterm) {
    TempFolder home;
    testing::ServeWithJobsInFlight busy(home);
    ASSERT_EQ(busy.start_jobs(), "");
    ServeProcess& serve = *busy.serve;
    auto [status, progress] = serve.call_json("get_ffmpeg_windows_setup_progress", nlohmann::json::object());
    ASSERT_EQ(status, 200);
    EXPECT_EQ(progress["phase"], "extracting") << "the install is under way";

    serve.process().signal(SIGTERM);
    auto ended = serve.process().wait(std::chrono::seconds(15));
    const std::string errors = serve.process().standard_error();
    EXPECT_TRUE(ended.exited) << "still running 15 s after SIGTERM";
    EXPECT_EQ(ended.code, 0) << errors;
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(errors.find(report), std::string::npos) << errors;
    EXPECT_EQ(busy.cloud.requests_to("/api/products/catalog"), 1) << "no attempt after the stop";
}

// A client connection of raw bytes, for requests no HTTP client library sends:
// headers dribbled, bodies that never end, answers read while still sending.
class RawConnection {
public:
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (!fd_) throw std::runtime_error("no socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect");
        int on = 1;
        ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    // False once the server has closed or reset the connection.
    bool send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Sends `body` again and again (at most `limit` bytes in all) until the
    // server answers; returns the answer's first bytes and how much of the
    // body went out before them.
    std::pair<std::string, std::uint64_t> send_until_answered(std::string_view body, std::uint64_t limit) {
        std::uint64_t sent = 0;
        for (;;) {
            pollfd wanted{fd_.get(), static_cast<short>(POLLIN | (sent < limit ? POLLOUT : 0)), 0};
            if (::poll(&wanted, 1, 60'000) <= 0) return {"", sent};
            if (wanted.revents & (POLLIN | POLLHUP | POLLERR)) return {read_some(), sent};
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(body.size(), limit - sent));
            ssize_t wrote = ::send(fd_.get(), body.data(), piece, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (wrote < 0 && errno != EAGAIN) return {read_some(), sent};
            if (wrote > 0) sent += static_cast<std::uint64_t>(wrote);
        }
    }

    // What the server sends next (empty at its end), waiting up to `limit`.
    std::string read_some(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        pollfd wanted{fd_.get(), POLLIN, 0};
        if (::poll(&wanted, 1, static_cast<int>(limit.count())) <= 0) return "timed out";
        char buffer[4096];
        ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        return got <= 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(got));
    }

    // True once the server has ended the connection: end of stream or reset.
    bool ended_by_server(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd wanted{fd_.get(), POLLIN, 0};
            if (::poll(&wanted, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[4096];
            if (::recv(fd_.get(), buffer, sizeof buffer, 0) <= 0) return true;
        }
    }

private:
    platform::UniqueFd fd_;
};

std::string ipc_headers(const ServeProcess& serve, const std::string& token, const std::string& framing) {
    return "POST /ipc/get_app_locale HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serve.port()) +
           "\r\nX-Vantro-Token: " + token + "\r\nContent-Type: application/json\r\n" + framing + "\r\n";
}

// The process's peak resident memory, from the kernel's own count.
std::uint64_t peak_memory_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// One answer read off a raw connection: its head as sent, and the body its
// Content-Length promised, or what came before the server ended the
// connection.
struct RawAnswer {
    std::string head;
    std::string body;
    bool ended_early = false;
};

RawAnswer read_answer(RawConnection& connection, std::string& pending) {
    RawAnswer answer;
    std::size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
        std::string more = connection.read_some();
        if (more.empty() || more == "timed out") return {pending, {}, true};
        pending += more;
    }
    answer.head = pending.substr(0, head_end + 4);
    pending.erase(0, head_end + 4);
    const auto length_at = answer.head.find("Content-Length: ");
    const std::size_t length = length_at == std::string::npos ? 0 : std::stoull(answer.head.substr(length_at + 16));
    while (pending.size() < length) {
        std::string more = connection.read_some();
        if (more.empty() || more == "timed out") {
            answer.ended_early = true;
            break;
        }
        pending += more;
    }
    const std::size_t taken = std::min(length, pending.size());
    answer.body = pending.substr(0, taken);
    pending.erase(0, taken);
    return answer;
}

std::string asset_request(const ServeProcess& serve, const fs::path& file, const std::string& range) {
    return "GET /asset/" + encode_component(file.string()) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
           std::to_string(serve.port()) + "\r\nCookie: vantro_token=" + serve.token() + "\r\n" +
           (range.empty() ? "" : "Range: " + range + "\r\n") + "\r\n";
}

// A call's body arrives however the client and the network cut it: partly
// with the headers and the rest in pieces, in one write with the next call
// behind it, empty, or cut off by a client that leaves. Each is read whole
// and no byte of the next request is taken for it.
TEST(ServeMode, ReadsEachCallsBodyWhateverPiecesItArrivesIn) {
    TempFolder folder;
    ServeProcess serve(folder);
    auto request = [&](const std::string& command, const std::string& body) {
        return "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serve.port()) +
               "\r\nX-Vantro-Token: " + serve.token() + "\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    auto save = [&](const std::string& snapshot) {
        return request("save_product_workspace_snapshot",
                       nlohmann::json{{"payload", {{"productId", "prod-1"}, {"snapshotJson", snapshot}}}}.dump());
    };
    const std::string get = request("get_product_workspace_snapshot", R"({"payload":{"productId":"prod-1"}})");
    std::string first_snapshot = "{\"items\":[";
    for (int index = 0; index < 5000; ++index) first_snapshot += "{\"label\":\"\xE5\xA4\x8F\xE5\xAD\xA3 " + std::to_string(index) + "\"},";
    first_snapshot += "{}]}";
    const std::string second_snapshot = first_snapshot + " ";

    RawConnection connection(serve.port());
    std::string pending;
    // The head with a few bytes of the body, then the rest in three pieces.
    const std::string first = save(first_snapshot);
    const std::size_t body_start = first.find("\r\n\r\n") + 4;
    const std::size_t third = (first.size() - body_start - 10) / 3;
    ASSERT_TRUE(connection.send_all(first.substr(0, body_start + 10)));
    for (std::size_t piece = 0; piece < 3; ++piece) {
        const std::size_t from = body_start + 10 + piece * third;
        ASSERT_TRUE(connection.send_all(first.substr(from, piece == 2 ? std::string::npos : third)));
    }
    RawAnswer saved = read_answer(connection, pending);
    EXPECT_TRUE(saved.head.starts_with("HTTP/1.1 200")) << saved.head << saved.body;
    EXPECT_EQ(saved.body, "null");

    // A save, an empty body and a read sent in one write.
    ASSERT_TRUE(connection.send_all(save(second_snapshot) + request("get_app_locale", "") + get));
    const RawAnswer answers[] = {read_answer(connection, pending), read_answer(connection, pending),
                                 read_answer(connection, pending)};
    EXPECT_EQ(answers[0].body, "null") << answers[0].head;
    EXPECT_EQ(answers[1].body, "\"zh-CN\"") << answers[1].head;
    EXPECT_EQ(answers[2].body, nlohmann::json(second_snapshot).dump()) << answers[2].head;
    EXPECT_TRUE(pending.empty());

    // A client that leaves halfway through its body ends only its own connection.
    {
        RawConnection leaving(serve.port());
        const std::string cut = save(first_snapshot);
        ASSERT_TRUE(leaving.send_all(cut.substr(0, cut.size() / 2)));
    }
    ASSERT_TRUE(connection.send_all(get));
    EXPECT_EQ(read_answer(connection, pending).body, nlohmann::json(second_snapshot).dump());
}

// The stretches of a file go out byte for byte as their heads promise, at
// the file's end, beyond it, across a file shorter than the range and of an
// empty file, one after another on one kept-alive connection, and again
// when the client sends every request at once before reading an answer.
TEST(ServeMode, SendsEachStretchOfAFileExactlyAsItsHeadPromises) {
    TempFolder folder;
    const fs::path clip = folder / "clip.bin";
    const fs::path tiny = folder / "tiny.bin";
    const fs::path empty = folder / "empty.bin";
    std::string bytes(3'000'000, '\0');
    for (std::size_t index = 0; index < bytes.size(); ++index) bytes[index] = static_cast<char>(index * 31 % 251);
    std::ofstream(clip, std::ios::binary) << bytes;
    std::ofstream(tiny, std::ios::binary) << bytes.substr(0, 10);
    std::ofstream(empty, std::ios::binary).close();
    ServeProcess serve(folder);
    const std::string origin = "http://127.0.0.1:" + std::to_string(serve.port());
    const auto head = [&](const std::string& status, std::size_t length, const std::string& content_range) {
        return "HTTP/1.1 " + status + "\r\nContent-Type: application/octet-stream\r\nAccess-Control-Allow-Origin: " +
               origin + "\r\nAccept-Ranges: bytes\r\n" +
               (content_range.empty() ? "" : "Content-Range: " + content_range + "\r\n") +
               "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    struct Case {
        std::string name;
        fs::path file;
        std::string range;
        std::string head;
        std::string body;
    };
    const Case cases[] = {
        {"the whole file", clip, "", head("200 OK", 3'000'000, ""), bytes},
        {"the last bytes", clip, "bytes=2999990-", head("206 Partial Content", 10, "bytes 2999990-2999999/3000000"),
         bytes.substr(2'999'990)},
        {"a suffix", clip, "bytes=-5", head("206 Partial Content", 5, "bytes 2999995-2999999/3000000"),
         bytes.substr(2'999'995)},
        {"a range past the end", clip, "bytes=2999000-3999999",
         head("206 Partial Content", 1000, "bytes 2999000-2999999/3000000"), bytes.substr(2'999'000)},
        {"a range over the cut", clip, "bytes=100-2999999",
         head("206 Partial Content", kMaxRangeBytesForTest,
              "bytes 100-" + std::to_string(100 + kMaxRangeBytesForTest - 1) + "/3000000"),
         bytes.substr(100, kMaxRangeBytesForTest)},
        {"a file shorter than the range", tiny, "bytes=0-1023", head("206 Partial Content", 10, "bytes 0-9/10"),
         bytes.substr(0, 10)},
        // No bytes follow its head: the head must not wait for them.
        {"an empty file", empty, "", head("200 OK", 0, ""), ""},
        {"a range that starts at the end", clip, "bytes=3000000-",
         "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Type: text/plain; charset=utf-8\r\nAccess-Control-Allow-Origin: " +
             origin + "\r\nContent-Range: bytes */3000000\r\nContent-Length: 21\r\n\r\n",
         "Range Not Satisfiable"},
    };
    RawConnection connection(serve.port());
    std::string pending;
    for (const auto& c : cases) {
        ASSERT_TRUE(connection.send_all(asset_request(serve, c.file, c.range))) << c.name;
        RawAnswer answer = read_answer(connection, pending);
        EXPECT_EQ(answer.head, c.head) << c.name;
        EXPECT_FALSE(answer.ended_early) << c.name;
        EXPECT_TRUE(answer.body == c.body) << c.name << ": " << answer.body.size() << " bytes";
    }
    EXPECT_TRUE(pending.empty()) << "nothing beyond the promised lengths";

    RawConnection ahead(serve.port());
    std::string all_requests;
    for (const auto& c : cases) all_requests += asset_request(serve, c.file, c.range);
    ASSERT_TRUE(ahead.send_all(all_requests));
    for (const auto& c : cases) {
        RawAnswer answer = read_answer(ahead, pending);
        EXPECT_EQ(answer.head, c.head) << c.name << ", sent ahead";
        EXPECT_FALSE(answer.ended_early) << c.name << ", sent ahead";
        EXPECT_TRUE(answer.body == c.body) << c.name << ", sent ahead: " << answer.body.size() << " bytes";
    }
    EXPECT_TRUE(pending.empty()) << "nothing beyond the promised lengths, sent ahead";
}

// A file cut short while its answer is on the way ends the connection
// rather than padding the answer, and a client that leaves in the middle of
// one ends only its own connection.
TEST(ServeMode, AFileThatShrinksOrAClientThatLeavesEndsOnlyItsConnection) {
    TempFolder folder;
    const fs::path video = folder / "video.bin";
    constexpr std::uint64_t kVideoBytes = 64ull << 20;
    // Sparse: more than the sockets' buffers can hold, without writing it.
    std::ofstream(video, std::ios::binary).close();
    fs::resize_file(video, kVideoBytes);
    ServeProcess serve(folder);

    {
        RawConnection connection(serve.port());
        ASSERT_TRUE(connection.send_all(asset_request(serve, video, "")));
        std::string first = connection.read_some();
        ASSERT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first.substr(0, 200);
        ASSERT_NE(first.find("Content-Length: 67108864\r\n"), std::string::npos) << first.substr(0, 400);
        fs::resize_file(video, 1 << 20);
        std::uint64_t received = first.size();
        for (std::string more = connection.read_some(); !more.empty() && more != "timed out"; more = connection.read_some())
            received += more.size();
        EXPECT_LT(received, kVideoBytes) << "the answer ended when the file did";
    }
    fs::resize_file(video, kVideoBytes);
    {
        RawConnection connection(serve.port());
        ASSERT_TRUE(connection.send_all(asset_request(serve, video, "")));
        ASSERT_TRUE(connection.read_some().starts_with("HTTP/1.1 200 OK\r\n"));
        // Closed with the answer unread: the server's next send fails.
    }
    EXPECT_EQ(serve.call("get_app_locale"), (std::pair<int, std::string>{200, "\"zh-CN\""}))
        << "the server outlives both connections";
    // Its exit waits for every connection to end, the one it was still
    // sending on included.
    serve.process().signal(SIGTERM);
    auto ended = serve.process().wait();
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.code, 0) << serve.process().standard_error();
}

TEST(ServeMode, RefusesABodyFromItsHeadersWhileTheClientIsStillSending) {
    TempFolder folder;
    ServeProcess serve(folder);
    const std::string body(256 * 1024, ' ');
    struct Case {
        std::string name;
        std::string headers;
        std::string status_line;
    };
    const Case cases[] = {
        {"a declared length over the limit", ipc_headers(serve, serve.token(), "Content-Length: 70000000\r\n"),
         "HTTP/1.1 413"},
        {"no token, a body within the limit",
         ipc_headers(serve, std::string(64, '0'), "Content-Length: 60000000\r\n"), "HTTP/1.1 401"},
        {"a foreign origin", ipc_headers(serve, serve.token(), "Origin: http://evil.example\r\nContent-Length: 60000000\r\n"),
         "HTTP/1.1 403"},
        {"no token, chunked", ipc_headers(serve, std::string(64, '0'), "Transfer-Encoding: chunked\r\n"), "HTTP/1.1 401"},
    };
    for (const auto& c : cases) {
        RawConnection connection(serve.port());
        ASSERT_TRUE(connection.send_all(c.headers)) << c.name;
        auto [answer, sent] = connection.send_until_answered(body, 70'000'000);
        EXPECT_TRUE(answer.starts_with(c.status_line)) << c.name << ": " << answer;
        EXPECT_LT(sent, 60'000'000u) << c.name << ": the answer came only after the body";
    }
    EXPECT_EQ(serve.call("get_app_locale"), (std::pair<int, std::string>{200, "\"zh-CN\""})) << "nothing of them ran";
}

TEST(ServeMode, CountsAChunkedBodyAgainstTheLimitAsItArrives) {
    TempFolder folder;
    ServeProcess serve(folder);
    // What the request adds to the process's peak: the sanitizer build's
    // own memory is far larger than the release build's.
    const std::uint64_t peak_before = peak_memory_bytes(serve.process().pid());
    RawConnection connection(serve.port());
    ASSERT_TRUE(connection.send_all(ipc_headers(serve, serve.token(), "Transfer-Encoding: chunked\r\n")));
    const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
    constexpr std::uint64_t kGibibyte = 1024ull * 1024 * 1024;
    auto [answer, sent] = connection.send_until_answered(chunk, kGibibyte);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;
    EXPECT_LT(sent, kGibibyte / 4);
    EXPECT_LT(peak_memory_bytes(serve.process().pid()) - peak_before, 200u * 1024 * 1024);
    EXPECT_EQ(serve.call("get_app_locale").first, 200);
}

// The serve mode of a whole application state in this process, as the
// executable runs it (its cloud a closed loopback port, as ServeProcess has
// it), with a headers' deadline of the test's own.
class ServeInProcess {
public:
    ServeInProcess(const TempFolder& folder, std::chrono::milliseconds header_deadline)
        : appdata_("APPDATA", (folder / "appdata").string()), cloud_("CLOUD_API_BASE_URL", "http://127.0.0.1:9/api") {
        auto created = app_state::AppState::create({});
        if (!created) throw std::runtime_error(created.message());
        state_ = std::move(created).value();
        dispatcher_.emplace(command_table(), state_, runtime_);
        auto serving = ServeMode::start(*dispatcher_, pages_, dialogs_, 0, header_deadline);
        if (!serving) throw std::runtime_error(serving.message());
        serve_ = std::move(serving).value();
    }
    ~ServeInProcess() {
        serve_->stop();
        runtime_.stop();
        state_->shutdown();
    }

    int port() const { return serve_->port(); }
    const std::string& token() const { return serve_->token(); }

private:
    testing::ScopedEnvironment appdata_;
    testing::ScopedEnvironment cloud_;
    std::shared_ptr<app_state::AppState> state_;
    CommandRuntime runtime_{4, 32, CallingThread::MayBeHeld};
    std::optional<Dispatcher> dispatcher_;
    PageFiles pages_{embedded_page_files()};
    QueuedDialogAnswers dialogs_;
    std::unique_ptr<ServeMode> serve_;
};

// Connections that send their headers a byte at a time hold no thread: calls
// on other connections are answered at once meanwhile, and the slow ones are
// cut off once their headers are overdue. The deadline is the test's own, so
// the test does not sit out the full one; the bytes keep coming faster than
// it, so only a deadline counted from the first byte cuts them off.
TEST(ServeMode, SlowClientsHoldNothingThatCallsNeed) {
    TempFolder folder;
    constexpr std::chrono::milliseconds kHeaderDeadline{1000};
    constexpr std::chrono::milliseconds kPace = kHeaderDeadline / 5;
    ServeInProcess serve(folder, kHeaderDeadline);
    constexpr int kSlowClients = 100;
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int index = 0; index < kSlowClients; ++index) {
        slow.push_back(std::make_unique<RawConnection>(serve.port()));
        ASSERT_TRUE(slow.back()->send_all("P"));
    }
    const std::string headers = "OST /ipc/get_app_locale HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::atomic<bool> done{false};
    std::thread dribbler([&] {
        for (std::size_t position = 0; position < headers.size() && !done; ++position) {
            // The pace of the attack, not a wait for a result.
            std::this_thread::sleep_for(kPace);
            for (auto& connection : slow) (void)connection->send_all(headers.substr(position, 1));
        }
    });

    httplib::Client client("127.0.0.1", serve.port());
    client.set_read_timeout(std::chrono::seconds(60));
    client.set_tcp_nodelay(true);
    const httplib::Headers token{{"X-Vantro-Token", serve.token()}};
    for (int call = 0; call < 20; ++call) {
        const auto start = std::chrono::steady_clock::now();
        auto answer = client.Post("/ipc/get_app_locale", token, "{}", "application/json");
        ASSERT_TRUE(answer) << "call " << call;
        EXPECT_EQ(answer->status, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "call " << call;
    }
    int ended = 0;
    for (auto& connection : slow) ended += connection->ended_by_server(kHeaderDeadline + std::chrono::seconds(10));
    done = true;
    dribbler.join();
    EXPECT_EQ(ended, kSlowClients) << "every connection whose headers were overdue was cut off";
}

TEST(ServeMode, CapsTheConnectionsOfOneClient) {
    TempFolder folder;
    ServeProcess serve(folder);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serve.port()) + "\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> held;
    for (std::size_t index = 0; index < kMaxServeConnectionsPerClient; ++index) {
        held.push_back(std::make_unique<RawConnection>(serve.port()));
        ASSERT_TRUE(held.back()->send_all(request));
        ASSERT_TRUE(held.back()->read_some().starts_with("HTTP/1.1 401")) << "connection " << index;
    }
    RawConnection one_too_many(serve.port());
    (void)one_too_many.send_all(request);
    EXPECT_EQ(one_too_many.read_some(), "") << "closed without an answer";

    // Once they are gone, the client is served again.
    held.clear();
    bool served = false;
    for (int attempt = 0; attempt < 1000 && !served; ++attempt) {
        RawConnection again(serve.port());
        served = again.send_all(request) && again.read_some().starts_with("HTTP/1.1 401");
    }
    EXPECT_TRUE(served);
}

// A direct command runs where the call arrived, so a long one (a crop of a
// 6000 x 4000 photo) holds no other: the quick calls are answered while it
// is still working.
TEST(ServeMode, ADirectCommandIsAnsweredWhileALongCropRuns) {
    TempFolder folder;
    const auto source = folder / "photo.jpg";
    testing::write_solid_image(source, 6000, 4000, {120, 80, 40});
    ServeProcess serve(folder);

    platform::UniqueFd watch(::inotify_init1(IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(::inotify_add_watch(watch.get(), source.c_str(), IN_OPEN), 0);
    auto crop = std::async(std::launch::async, [&] {
        return serve.call_json("crop_image_file", {{"payload",
                                                    {{"sourcePath", source.string()},
                                                     {"outputPath", (folder / "out.png").string()},
                                                     {"x", 1}, {"y", 1}, {"width", 5990}, {"height", 3990}}}});
    });
    // The crop has begun once the application opens its source.
    pollfd opened{watch.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&opened, 1, 60'000), 1);

    EXPECT_EQ(serve.call("list_workflow_automation_tasks"), (std::pair<int, std::string>{200, "[]"}));
    EXPECT_EQ(serve.call("get_app_locale"), (std::pair<int, std::string>{200, "\"zh-CN\""}));
    EXPECT_NE(crop.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the crop ended first";
    auto [status, answer] = crop.get();
    EXPECT_EQ(status, 200) << answer;
}

}  // namespace
}  // namespace vantro::lib
