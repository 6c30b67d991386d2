/*
 * Runs the HTTP client over loopback against servers started inside each test, and checks what
 * goes out, what comes back and how a failure is described. CloudDouble plays scripted answers and
 * records requests, RawHttpServer sends an answer written out by hand, and EndlessServer leaves
 * exchanges unfinished. A test scripts its answer first, then sends a Request and reads either the
 * outcome or the failure's kind, text, detail, status and cause. An outcome counts as true once a
 * whole answer has arrived, even a 404 or 503; error_for_status is the separate step that turns
 * such a status into an error. Servers and clients are local to their test, so no state passes
 * from one test to the next.
 */
#include "infra/http/http_client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "platform/files.h"
#include "platform/staged_file.h"

#include "support/child_process.h"
#include "support/cloud_double.h"
#include "support/endless_server.h"
#include "support/raw_http_server.h"
#include "support/temp_folder.h"

namespace vantro::infra::http {
namespace {

using namespace std::chrono_literals;
using testing::CloudAnswer;
using testing::CloudDouble;
using testing::RecordedRequest;

// Limits far above what a loopback answer needs, even on a busy machine;
// the time-out itself is shown with a client of its own.
Client quick_client(std::size_t max_body_bytes = 1024 * 1024) {
    // The default cap is 1 MiB. Tests about size pass a smaller one, such as 64 KiB, so that a
    // small body is enough to cross it.
    ClientOptions options;
    options.connect_timeout = 5s;
    options.timeout = 10s;
    options.max_body_bytes = max_body_bytes;
    return Client(options);
}

// Sets the address alone and leaves the rest at Request's defaults. The tests then look the
// request up under GET, so they rely on that being the default method; those that post set the
// method afterwards.
Request get(std::string url) {
    Request request;
    request.url = std::move(url);
    return request;
}

TEST(HttpClient, SendsTheRequestAsWrittenAndReturnsTheAnswer) {
    CloudDouble cloud;
    // Routes are named relative to base_url, which ends in /api: the route "/echo" is met by the
    // target "/api/echo" checked below.
    cloud.route("GET", "/echo", [](const RecordedRequest&) {
        CloudAnswer answer = CloudAnswer::json(R"({"ok":true})", 202);
        answer.headers.emplace_back("X-Answer", "yes");
        return answer;
    });
    Client client = quick_client();
    Request request = get(cloud.base_url() + "/echo");
    // The second value holds a blank, an ampersand, a slash and a non-ASCII letter, each of which
    // would change or break the query if it were sent unescaped.
    request.query = {{"clientVersion", "1.0.0"}, {"q", "a b&c/ü"}};
    request.headers = {{"x-locale", "en"}};

    auto outcome = client.send(request);
    ASSERT_TRUE(outcome) << outcome.failure().text();
    EXPECT_EQ(outcome->status, 202);
    EXPECT_EQ(outcome->reason, "Accepted");
    EXPECT_EQ(outcome->body, R"({"ok":true})");
    // The server sent "X-Answer"; asking for "x-ANSWER" shows that the lookup ignores case.
    EXPECT_EQ(outcome->header("x-ANSWER"), "yes");
    EXPECT_TRUE(outcome->is_success());

    auto received = cloud.requests_to("GET", "/echo");
    ASSERT_EQ(received.size(), 1u);
    // Query values are form-encoded in the order given: the blank becomes +, & becomes %26, /
    // becomes %2F, and ü becomes %C3%BC, its two UTF-8 bytes.
    EXPECT_EQ(received[0].target, "/api/echo?clientVersion=1.0.0&q=a+b%26c%2F%C3%BC");
    EXPECT_EQ(received[0].header("x-locale"), "en");
    EXPECT_EQ(received[0].header("Accept"), "*/*");
    // Neither header may appear unasked: the request names no user agent and carries no token.
    EXPECT_EQ(received[0].header("User-Agent"), std::nullopt);
    EXPECT_EQ(received[0].header("Authorization"), std::nullopt);
    // Looks for each name inside the header instead of comparing the whole, so the order and any
    // further encodings are free to change. A missing header reads as empty and fails all three
    // checks.
    auto encodings = received[0].header("Accept-Encoding").value_or("");
    for (const char* encoding : {"gzip", "br", "zstd"}) EXPECT_NE(encodings.find(encoding), std::string::npos) << encodings;
}

TEST(HttpClient, DecodesCompressedBodies) {
    // All the packed bodies must unpack to exactly this text, so changing it means producing every
    // byte table anew.
    const std::string expected = R"({"hello":"compressed world","repeat":"compressed compressed compressed"})";
    struct Case {
        const char* encoding;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"gzip", {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xab, 0x56, 0xca, 0x48, 0xcd, 0xc9,
                  0xc9, 0x57, 0xb2, 0x52, 0x4a, 0xce, 0xcf, 0x2d, 0x28, 0x4a, 0x2d, 0x2e, 0x4e, 0x4d, 0x51, 0x28,
                  0xcf, 0x2f, 0xca, 0x49, 0x51, 0xd2, 0x51, 0x2a, 0x4a, 0x2d, 0x48, 0x4d, 0x2c, 0x41, 0x95, 0xc3,
                  0xca, 0x54, 0xaa, 0x05, 0x00, 0x0e, 0x1d, 0x47, 0x73, 0x48, 0x00, 0x00, 0x00}},
        {"br", {0xa1, 0x38, 0x02, 0x40, 0xe4, 0x48, 0xb0, 0x63, 0x27, 0xdc, 0x38, 0x06, 0x47, 0xe4, 0xa5, 0x48, 0xdb,
                0x5e, 0x8d, 0xbd, 0x25, 0x8b, 0x4e, 0x1f, 0x6c, 0xc0, 0x81, 0x43, 0x60, 0xaf, 0x8b, 0x0e, 0xf2, 0xe0,
                0x90, 0xdb, 0x4e, 0xf0, 0x34, 0x8d, 0xf3, 0x86, 0x2e, 0xb1, 0x97, 0x42, 0x82, 0x96, 0x91, 0x3e, 0x32}},
        {"zstd", {0x28, 0xb5, 0x2f, 0xfd, 0x24, 0x48, 0x8d, 0x01, 0x00, 0x54, 0x02, 0x7b, 0x22, 0x68, 0x65, 0x6c,
                  0x6c, 0x6f, 0x22, 0x3a, 0x22, 0x63, 0x6f, 0x6d, 0x70, 0x72, 0x65, 0x73, 0x73, 0x65, 0x64, 0x20,
                  0x77, 0x6f, 0x72, 0x6c, 0x64, 0x22, 0x2c, 0x22, 0x72, 0x65, 0x70, 0x65, 0x61, 0x74, 0x22, 0x7d,
                  0x03, 0x00, 0x2e, 0x1b, 0x94, 0x32, 0xc0, 0x5e, 0x9e, 0x4f, 0xb7, 0xc3, 0x7c, 0x10}},
    };
    CloudDouble cloud;
    Client client = quick_client();
    for (const auto& c : cases) {
        CloudAnswer answer;
        answer.body.assign(c.bytes.begin(), c.bytes.end());
        answer.content_type = "application/octet-stream";
        answer.headers.emplace_back("Content-Encoding", c.encoding);
        // One answer is queued and one request sent per pass, so the cases can share an address
        // without getting each other's encoding.
        cloud.queue("GET", "/packed", {answer});
        auto outcome = client.send(get(cloud.base_url() + "/packed"));
        ASSERT_TRUE(outcome) << c.encoding << ": " << outcome.failure().text();
        EXPECT_EQ(outcome->body, expected) << c.encoding;
    }
}

// A gzip stream of `size` zero bytes.
std::string gzip_of_zeros(std::size_t size) {
    // Compresses in a stream, feeding one block of zeros again and again, so that memory use stays
    // small however large `size` is. A size of 0 skips the loop and returns an empty string, not
    // an empty gzip stream.
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer in place
    // of its own format, to match the Content-Encoding the test announces.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const std::string zeros(1024 * 1024, '\0');
    std::string out;
    char buffer[65536];
    for (std::size_t fed = 0; fed < size; fed += zeros.size()) {
        // zlib declares next_in as a pointer to non-const data but only reads from it, so the cast
        // leaves `zeros` unchanged and fit for the next pass.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        // The last block is cut to what is left. With a size of 2.5 MiB, the third pass has fed 2
        // MiB and hands over 0.5 MiB.
        stream.avail_in = static_cast<uInt>(std::min(zeros.size(), size - fed));
        // The last pass must ask for Z_FINISH, or the end of the stream and the gzip trailer would
        // not be written. For 64 MiB that is the pass where `fed` is 63 MiB, as 63 + 1 >= 64.
        int flush = fed + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer means that deflate may hold more output, so it is called
        // again until it leaves some room. Stopping earlier would drop bytes, above all at the
        // end.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

// The cap counts decoded bytes: a body that is small on the wire and 64 MiB once unpacked is
// refused by a cap of 8 MiB. With decoding off, the very same answer passes.
TEST(HttpClient, CapsTheBodyAfterDecoding) {
    CloudDouble cloud;
    CloudAnswer bomb;
    bomb.body = gzip_of_zeros(64 * 1024 * 1024);
    bomb.content_type = "application/octet-stream";
    bomb.headers.emplace_back("Content-Encoding", "gzip");
    // Makes sure that the packed body lies far below the 8 MiB cap. Otherwise the refusal below
    // could come from the size on the wire and would prove nothing about decoding.
    ASSERT_LT(bomb.body.size(), 256u * 1024);
    // The address is asked twice, once with decoding and once without, so the answer has to stay
    // in place after the first request.
    cloud.always("GET", "/bomb", bomb);

    ClientOptions options;
    options.timeout = 10s;
    options.max_body_bytes = 8 * 1024 * 1024;
    auto refused = Client(options).send(get(cloud.base_url() + "/bomb"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().kind, FailureKind::Body);

    options.decompress = false;
    auto raw = Client(options).send(get(cloud.base_url() + "/bomb"));
    ASSERT_TRUE(raw) << raw.failure().text();
    EXPECT_EQ(raw->body, bomb.body) << "without decoding the body arrives as sent";
    // The last recorded request is the one sent with decoding off; it must not offer encodings
    // that the client would then leave packed.
    EXPECT_EQ(cloud.requests().back().header("Accept-Encoding"), std::nullopt);
}

TEST(HttpClient, StatusFailuresNameTheCodeTheReasonAndTheAddress) {
    struct Case {
        std::string status_line;
        int status;
        std::string words;
    };
    // The server's own reason wins, even an unusual one such as "Try Later". Without one, the
    // usual phrase for the code is filled in, as for 502, and a code that has none, such as 599,
    // gets a placeholder.
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found", 404, "client error (404 Not Found)"},
        {"HTTP/1.1 400 Bad Request", 400, "client error (400 Bad Request)"},
        {"HTTP/1.1 503 Service Unavailable", 503, "server error (503 Service Unavailable)"},
        {"HTTP/1.1 503 Try Later", 503, "server error (503 Try Later)"},
        {"HTTP/1.1 502", 502, "server error (502 Bad Gateway)"},
        {"HTTP/1.1 599", 599, "server error (599 <unknown status code>)"},
    };
    Client client = quick_client();
    for (const auto& c : cases) {
        // Each case gets a server of its own, given just the one status line to send. Writing that
        // line by hand allows one without a reason.
        testing::RawHttpServer server({testing::RawHttpServer::answer(c.status_line, "{}")});
        const std::string url = server.origin() + "/api/status";
        auto outcome = client.send(get(url));
        // An error status is still a complete answer, so send succeeds; the failure appears only
        // when error_for_status is asked.
        ASSERT_TRUE(outcome) << outcome.failure().text();
        EXPECT_EQ(outcome->status, c.status);
        auto status = outcome->error_for_status();
        ASSERT_FALSE(status) << c.status_line;
        EXPECT_EQ(status.message(), "HTTP status " + c.words + " for url (" + url + ")");
    }
    // 304 lies outside the 2xx range yet is no error: error_for_status objects to the 4xx and 5xx
    // codes above, not to this one.
    testing::RawHttpServer not_modified_server({testing::RawHttpServer::answer("HTTP/1.1 304 Not Modified", "")});
    auto not_modified = client.send(get(not_modified_server.origin() + "/"));
    ASSERT_TRUE(not_modified) << not_modified.failure().text();
    EXPECT_TRUE(not_modified->error_for_status());
}

TEST(HttpClient, TransportFailuresAreDescribedByTheirKind) {
    CloudDouble cloud;
    // A cap of 64 KiB is 65536 bytes, the number expected in the detail further down.
    Client client = quick_client(64 * 1024);
    const std::string url = cloud.base_url() + "/failing";

    ClientOptions impatient;
    // The answer is held back for 2 s, so a limit of 300 ms runs out before any header arrives.
    // That makes it a Send failure, not a Body one.
    impatient.timeout = 300ms;
    cloud.queue("GET", "/failing", {CloudAnswer::slow(2s, CloudAnswer::json("{}"))});
    auto slow = Client(impatient).send(get(url));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.failure().kind, FailureKind::Send);
    EXPECT_EQ(slow.failure().text(), "error sending request for url (" + url + ")");

    // The headers arrive and the body then breaks off before its end. The failure is therefore of
    // kind Body and already knows the status 200.
    cloud.queue("GET", "/failing", {CloudAnswer::cut_off(std::string(10000, 'x'), 100)});
    auto cut = client.send(get(url));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.failure().kind, FailureKind::Body);
    EXPECT_EQ(cut.failure().status, 200);
    EXPECT_EQ(cut.failure().text(), "request or response body error for url (" + url + ")");

    // One byte over the cap, 65537 in all, is refused, while the exact 65536 bytes sent next are
    // accepted: the cap itself is still allowed.
    cloud.queue("GET", "/failing", {CloudAnswer::json(std::string(64 * 1024 + 1, ' '))});
    auto large = client.send(get(url));
    ASSERT_FALSE(large);
    EXPECT_EQ(large.failure().kind, FailureKind::Body);
    EXPECT_NE(large.failure().detail.find("larger than 65536 bytes"), std::string::npos) << large.failure().detail;

    cloud.queue("GET", "/failing", {CloudAnswer::json(std::string(64 * 1024, ' '))});
    EXPECT_TRUE(client.send(get(url)));

    // Nothing listens on a port that was just released.
    int closed_port = 0;
    {
        // The inner block destroys this server before the request is made, leaving only the number
        // of its port.
        CloudDouble gone;
        closed_port = gone.port();
    }
    std::string refused_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/api";
    auto refused = client.send(get(refused_url));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().text(), "error sending request for url (" + refused_url + ")");

    // An empty answer: the connection is made, but no status line ever comes. That still counts as
    // a Send failure, since no part of an answer was received.
    testing::RawHttpServer hangs_up({""});
    auto unanswered = client.send(get(hangs_up.origin() + "/api"));
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.failure().kind, FailureKind::Send) << unanswered.failure().detail;
}

// A job asked to stop must not sit out its client's time limits, if any: a
// stop ends an exchange the server never answers, and one whose body never
// ends.
TEST(HttpClient, AStopEndsAnExchangeThatWouldGoOnAndOn) {
    testing::EndlessServer server;
    server.silent("/silent");
    server.trickle("/endless");
    // Sets no time limit, so that the end of the exchange can be put down to the stop and not to a
    // limit chosen here.
    const Client client{ClientOptions{}};
    for (const std::string path : {"/silent", "/endless"}) {
        std::stop_source stop;
        Request request = get(server.origin() + path);
        request.stop = stop.get_token();
        // send blocks until the exchange is over, so it runs on another thread while this one asks
        // for the stop. The lambda refers to `request`, which is declared earlier and so outlives
        // the future; a future from std::async waits for its task when destroyed.
        auto sent = std::async(std::launch::async, [&] { return client.send(request); });
        // Without this wait the stop could come before the request was under way, and the test
        // would not show that a running exchange is ended.
        ASSERT_TRUE(server.wait_for_requests(path, 1)) << path;
        stop.request_stop();
        // 60 s is only an upper bound for a busy machine; the wait returns as soon as send does.
        ASSERT_EQ(sent.wait_for(60s), std::future_status::ready) << path;
        auto outcome = sent.get();
        ASSERT_FALSE(outcome) << path;
        EXPECT_EQ(outcome.failure().kind, FailureKind::Stopped) << path << ": " << outcome.failure().detail;
    }
}

// Each bad request must fail as a Builder error before anything goes out, which the empty request
// list confirms. The last request shows that the header check does not refuse too much.
TEST(HttpClient, RefusesRequestsThatCannotBeSentSafely) {
    CloudDouble cloud;
    Client client = quick_client();
    const std::string url = cloud.base_url() + "/echo";

    struct Case {
        const char* what;
        Request request;
    };
    Request line_feed = get(url);
    // A line feed would end the header and let the rest of the value pass as a header of its own.
    // The token further down is checked for the same reason, as it too ends up in a header line.
    line_feed.headers = {{"x-locale", "en\nX-Injected: 1"}};
    Request delete_byte = get(url);
    delete_byte.headers = {{"x-locale", std::string("en\x7F")}};
    Request bad_name = get(url);
    bad_name.headers = {{"x locale", "en"}};
    Request bad_token = get(url);
    bad_token.bearer_token = "abc\r\nX-Injected: 1";
    Request credentials = get(url);
    // A token belongs in bearer_token, which the client withholds when a redirect leads to another
    // origin. Given as a plain header it is refused.
    credentials.headers = {{"Authorization", "Bearer secret"}};
    Request ftp = get("ftp://127.0.0.1/file");
    Request file = get("file:///etc/passwd");
    const Case cases[] = {{"line feed in a value", line_feed}, {"DEL in a value", delete_byte},
                          {"blank in a name", bad_name},       {"line break in a token", bad_token},
                          {"ftp address", ftp},                {"file address", file},
                          {"credentials as a header", credentials}};
    for (const auto& c : cases) {
        auto outcome = client.send(c.request);
        ASSERT_FALSE(outcome) << c.what;
        EXPECT_EQ(outcome.failure().kind, FailureKind::Builder) << c.what;
        EXPECT_TRUE(outcome.failure().text().starts_with("builder error for url (")) << c.what;
    }
    EXPECT_TRUE(cloud.requests().empty());

    Request tab_and_high_bytes = get(url);
    // A tab and bytes above 0x7F are allowed in a value, unlike line breaks and DEL; the three
    // high bytes are one UTF-8 character. No route is set for this address, so the check is that
    // the request is sent and answered, whatever the status.
    tab_and_high_bytes.headers = {{"x-locale", "zh\tCN \xE4\xB8\xAD"}};
    EXPECT_TRUE(client.send(tab_and_high_bytes));
    EXPECT_EQ(cloud.requests_to("GET", "/echo").size(), 1u);
}

TEST(HttpClient, BearerTokenStaysWithItsOrigin) {
    // Both servers run on the same host but on different ports. That already makes them two
    // origins, so the port has to count when the client decides whether to pass the token on.
    CloudDouble first;
    CloudDouble second;
    first.route("GET", "/target", [](const RecordedRequest&) { return CloudAnswer::json("{}"); });
    second.route("GET", "/target", [](const RecordedRequest&) { return CloudAnswer::json("{}"); });
    first.route("GET", "/same", [&](const RecordedRequest&) {
        return CloudAnswer::redirect(302, first.base_url() + "/target");
    });
    first.route("GET", "/elsewhere", [&](const RecordedRequest&) {
        return CloudAnswer::redirect(307, second.base_url() + "/target");
    });
    Client client = quick_client();

    Request same = get(first.base_url() + "/same");
    same.bearer_token = "secret-token";
    auto kept = client.send(same);
    ASSERT_TRUE(kept) << kept.failure().text();
    // After a redirect the outcome's url is the address that finally answered, not the one first
    // asked.
    EXPECT_EQ(kept->url, first.base_url() + "/target");
    auto at_first = first.requests_to("GET", "/target");
    ASSERT_EQ(at_first.size(), 1u);
    EXPECT_EQ(at_first[0].header("Authorization"), "Bearer secret-token");

    Request elsewhere = get(first.base_url() + "/elsewhere");
    elsewhere.bearer_token = "secret-token";
    auto moved = client.send(elsewhere);
    ASSERT_TRUE(moved) << moved.failure().text();
    // The first hop must have carried the token; otherwise its absence at the second server would
    // show nothing about the redirect.
    EXPECT_EQ(first.requests_to("GET", "/elsewhere")[0].header("Authorization"), "Bearer secret-token");
    auto at_second = second.requests_to("GET", "/target");
    ASSERT_EQ(at_second.size(), 1u);
    EXPECT_EQ(at_second[0].header("Authorization"), std::nullopt);
}

// A redirect that may not be followed ends in a failure of kind Redirect instead of handing back
// the 302. The same schemes give a Builder failure when they stand in the request's own address.
TEST(HttpClient, FollowsRedirectsOnlyToWebAddressesAndNotForEver) {
    CloudDouble cloud;
    cloud.route("GET", "/to-ftp", [](const RecordedRequest&) { return CloudAnswer::redirect(302, "ftp://127.0.0.1/x"); });
    cloud.route("GET", "/to-file", [](const RecordedRequest&) { return CloudAnswer::redirect(302, "file:///etc/passwd"); });
    cloud.route("GET", "/loop", [&](const RecordedRequest&) { return CloudAnswer::redirect(302, cloud.base_url() + "/loop"); });
    Client client = quick_client();
    for (const char* path : {"/to-ftp", "/to-file", "/loop"}) {
        auto outcome = client.send(get(cloud.base_url() + path));
        ASSERT_FALSE(outcome) << path;
        EXPECT_EQ(outcome.failure().kind, FailureKind::Redirect) << path << ": " << outcome.failure().detail;
        EXPECT_TRUE(outcome.failure().text().starts_with("error following redirect for url (")) << path;
    }
    EXPECT_EQ(cloud.requests_to("GET", "/loop").size(), 11u);  // the first request and ten redirects
}

TEST(HttpClient, RefusesAServerWhoseCertificateIsNotTrusted) {
    testing::TempFolder folder;
    const auto key = folder / "key.pem";
    const auto certificate = folder / "certificate.pem";
    // Makes a new self-signed certificate for this run, so none has to be kept and renewed. -nodes
    // leaves the key without a passphrase, which lets the server load it unattended.
    testing::ChildProcess openssl("/usr/bin/openssl",
                                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-days",
                                   "1", "-keyout", key.string(), "-out", certificate.string()},
                                  folder.path(), {}, folder.path());
    ASSERT_TRUE(openssl.wait().exited);
    // Whether the file is there tells if openssl did its work; if not, its error output explains
    // why.
    ASSERT_TRUE(std::filesystem::exists(certificate)) << openssl.standard_error();

    httplib::SSLServer server(certificate.c_str(), key.c_str());
    // This route would answer 200, so a client that skipped the certificate check would get an
    // outcome and fail the test.
    server.Get("/api/echo", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    // Binding comes before the thread starts, so that the port is known here. The thread then
    // serves while this one waits for is_running before sending.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);

    ClientOptions options;
    options.timeout = 5s;
    Client client(options);
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/api/echo";
    auto outcome = client.send(get(url));
    // Stop and join have to come before the assertions: a failed ASSERT returns at once, and
    // destroying a std::thread that is still joinable ends the whole process.
    server.stop();
    serving.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.failure().text(), "error sending request for url (" + url + ")");
}

TEST(HttpClient, StreamsALargeBodyIntoAStagedFileWithoutTheCap) {
    CloudDouble cloud;
    // The 17 extra bytes keep the size from being a round one, so a short last piece has to reach
    // the file as well.
    const std::string large(64 * 1024 * 1024 + 17, 'v');
    CloudAnswer answer;
    answer.body = large;
    answer.content_type = "application/octet-stream";
    cloud.always("GET", "/large", answer);
    cloud.always("GET", "/missing", CloudAnswer::status_only(404, "no such file"));
    // The cap of 1024 bytes is far below the large body, which shows that it does not apply to a
    // sink. The 404's text is short enough to fit, as it is collected in the answer like any other
    // body.
    Client client = quick_client(1024);
    testing::TempFolder folder;
    const auto target = folder / "large.bin";

    auto staged = platform::StagedFile::create_beside(target);
    ASSERT_TRUE(staged) << staged.message();
    BodySink sink = into_file(*staged);
    std::optional<std::uint64_t> announced;
    std::uint64_t last_progress = 0;
    // Gets the length the server announced, or nothing if it gave none. Its result can refuse the
    // transfer before the first piece, so it has to return ok for the download to go on.
    sink.on_start = [&](std::optional<std::uint64_t> length) {
        announced = length;
        return ok();
    };
    sink.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t>) { last_progress = received; };
    auto outcome = client.send(Request::get(cloud.base_url() + "/large"), sink);
    ASSERT_TRUE(outcome) << outcome.failure().text() << ": " << outcome.failure().detail;
    EXPECT_EQ(outcome->status, 200);
    // The bytes went to the sink, so the answer keeps its status but no copy of the body.
    EXPECT_TRUE(outcome->body.empty());
    EXPECT_EQ(announced, large.size());
    EXPECT_EQ(last_progress, large.size());
    // The target gets its content only through this step, so it must come before the size is read.
    ASSERT_TRUE(staged->replace(target));
    EXPECT_EQ(std::filesystem::file_size(target), large.size());

    // Another status: the sink is never opened and the body stays in the answer.
    BodySink untouched;
    bool started = false;
    untouched.on_start = [&](std::optional<std::uint64_t>) {
        started = true;
        return ok();
    };
    untouched.on_piece = [](std::string_view) { return ok(); };
    auto missing = client.send(Request::get(cloud.base_url() + "/missing"), untouched);
    ASSERT_TRUE(missing) << missing.failure().text();
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "no such file");
    EXPECT_FALSE(started);
}

TEST(HttpClient, ASinkEndsItsTransferByRefusingOrByTheStopFlag) {
    CloudDouble cloud;
    CloudAnswer answer;
    answer.body = std::string(4 * 1024 * 1024, 'x');
    answer.content_type = "application/octet-stream";
    cloud.always("GET", "/file", answer);
    Client client = quick_client();
    const std::string url = cloud.base_url() + "/file";

    BodySink refusing;
    // Returning an error is how a sink ends its transfer. The message comes back unchanged as the
    // failure's detail, next to the status 200 that had already arrived.
    refusing.on_piece = [](std::string_view) -> Status { return Error{"No space left on device (os error 28)"}; };
    auto refused = client.send(Request::get(url), refusing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().kind, FailureKind::Sink);
    EXPECT_EQ(refused.failure().detail, "No space left on device (os error 28)");
    EXPECT_EQ(refused.failure().status, 200);

    std::atomic<bool> stop{false};
    BodySink stopping;
    stopping.stop = &stop;
    // Raises the flag in the middle of the transfer, with much of the 4 MiB still to come, and
    // returns ok. The end can then come only from the flag, and its kind is Stopped, not Sink.
    stopping.on_piece = [&](std::string_view) {
        stop = true;
        return ok();
    };
    auto stopped = client.send(Request::get(url), stopping);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.failure().kind, FailureKind::Stopped);
}

// A 307 keeps the method and the body, so the whole form must go out twice. The file part has to
// be read from its start again for the second request, or the length sent to /stored would fall
// short.
TEST(HttpClient, SendsAFormWhoseFilePartIsReadAgainAfterA307) {
    CloudDouble cloud;
    cloud.route("POST", "/upload", [&](const RecordedRequest&) {
        return CloudAnswer::redirect(307, cloud.base_url() + "/stored");
    });
    cloud.route("POST", "/stored", [](const RecordedRequest&) { return CloudAnswer::json(R"({"stored":true})"); });
    testing::TempFolder folder;
    const auto image = folder / "photo.png";
    // 4 + 300 * 1024 makes 307204 bytes, enough for a missing file part to stand out clearly in
    // the Content-Length.
    const std::string bytes = "\x89PNG" + std::string(300 * 1024, 'p');
    ASSERT_TRUE(platform::write_file_replacing(image, bytes));

    Request request;
    request.method = Method::Post;
    request.url = cloud.base_url() + "/upload";
    request.bearer_token = "token";
    // Content given as a path is read from that file, while a std::string, as in the next part, is
    // sent as it stands.
    request.form.push_back({"image", "photo.png", "image/png", image});
    request.form.push_back({"overwrite", std::nullopt, "", std::string("true")});
    auto outcome = quick_client().send(request);
    ASSERT_TRUE(outcome) << outcome.failure().text() << ": " << outcome.failure().detail;
    EXPECT_EQ(outcome->body, R"({"stored":true})");
    for (const char* path : {"/upload", "/stored"}) {
        auto received = cloud.requests_to("POST", path);
        ASSERT_EQ(received.size(), 1u) << path;
        EXPECT_NE(received[0].header("Content-Type").value_or("").find("multipart/form-data; boundary="),
                  std::string::npos);
        // The double hands multipart bodies to its form parser; the stated
        // length shows the whole file went out again after the redirect.
        const auto length = std::stoull(received[0].header("Content-Length").value_or("0"));
        // The stated length must exceed the 307204 bytes of the file but by less than 1 KiB, which
        // leaves room for the boundaries, part headers and the small second field. A missing
        // header reads as 0 and fails here.
        EXPECT_GT(length, bytes.size()) << path;
        EXPECT_LT(length, bytes.size() + 1024) << path;
        EXPECT_EQ(received[0].header("Authorization"), "Bearer token") << path;
    }

    // Differs from the request that just worked in its file path alone, so the failure is due to
    // the absent file. It counts as a Builder error, as the form cannot be put together.
    Request missing = request;
    missing.form[0].content = folder / "absent.png";
    auto refused = quick_client().send(missing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().kind, FailureKind::Builder);
    EXPECT_EQ(refused.failure().detail, "No such file or directory (os error 2)");
}

// Plain http passes for loopback whether written as an IPv4 address, as localhost or as an IPv6
// address. Being on loopback does not help another scheme: ftp gets the same message as http to a
// remote host.
TEST(HttpClient, PlainHttpForDownloadsOnlyFromLoopback) {
    EXPECT_TRUE(check_download_address("https://example.com/bundle.7z"));
    EXPECT_TRUE(check_download_address("http://127.0.0.1:9/bundle.7z"));
    EXPECT_TRUE(check_download_address("http://localhost/bundle.7z"));
    EXPECT_TRUE(check_download_address("http://[::1]/bundle.7z"));
    EXPECT_EQ(check_download_address("http://example.com/b").message(), "https is required for http://example.com/b");
    EXPECT_EQ(check_download_address("ftp://127.0.0.1/b").message(), "https is required for ftp://127.0.0.1/b");
    EXPECT_EQ(status_with_reason(416), "416 Range Not Satisfiable");
    EXPECT_EQ(status_with_reason(203), "203 Non-Authoritative Information");
    EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}

TEST(HttpClient, EncodesPathSegmentsAndTrimsBaseAddresses) {
    // Letters and the marks ~ . _ - stay as they are. The slash, question mark and hash would
    // otherwise end the segment, and a bare percent sign would read as the start of an escape.
    EXPECT_EQ(percent_encode_segment("a b/c?d#e%f~g.h_i-j"), "a%20b%2Fc%3Fd%23e%25f~g.h_i-j");
    EXPECT_EQ(percent_encode_segment("中"), "%E4%B8%AD");
    // A segment that is just one or two dots would be taken as "this folder" or "the one above"
    // and vanish from the path, so its dots are encoded. In "..." and "a..b" they have no such
    // meaning and stay.
    EXPECT_EQ(percent_encode_segment("."), "%2E");
    EXPECT_EQ(percent_encode_segment(".."), "%2E%2E");
    EXPECT_EQ(percent_encode_segment("..."), "...");
    EXPECT_EQ(percent_encode_segment("a..b"), "a..b");
    EXPECT_EQ(trim_trailing_slashes("http://h/api//"), "http://h/api");
    EXPECT_EQ(trim_trailing_slashes("http://h/api"), "http://h/api");
}

}  // namespace
}  // namespace vantro::infra::http

namespace vantro::infra::http {
namespace {

// Limits in two phases: until the answer's headers, then for its body. Each
// phase gets its own limit in full, and a body that keeps trickling is still
// held to its limit (a stall limit would never end it).
TEST(HttpClient, TheAnswerAndItsBodyHaveLimitsOfTheirOwn) {
    testing::EndlessServer server;
    server.silent("/silent");
    server.stall("/stalled");
    server.trickle("/trickle");
    struct Case {
        const char* path;
        std::chrono::milliseconds answer;
        std::chrono::milliseconds body;
        FailureKind kind;
    };
    // Each case makes one limit short and leaves the other at 60 s, so the failure's kind shows
    // which of the two ran out: Send before the headers, Body after them.
    const Case cases[] = {
        {"/silent", 300ms, 60s, FailureKind::Send},
        {"/stalled", 60s, 300ms, FailureKind::Body},
        {"/trickle", 60s, 300ms, FailureKind::Body},
    };
    for (const auto& c : cases) {
        ClientOptions options;
        options.answer_timeout = c.answer;
        options.body_timeout = c.body;
        auto outcome = Client(options).send(get(server.origin() + c.path));
        ASSERT_FALSE(outcome) << c.path;
        EXPECT_EQ(outcome.failure().kind, c.kind) << c.path << ": " << outcome.failure().detail;
        if (c.kind == FailureKind::Send) {
            EXPECT_EQ(outcome.failure().cause, SendCause::TimedOut);
        } else {
            // The headers had arrived before the body's limit ran out, so the failure can name the
            // status.
            EXPECT_EQ(outcome.failure().status, 200) << c.path;
        }
    }

    // The body's limit starts when the headers arrive: an answer that took
    // longer than the body's limit to come still gets its body read.
    CloudDouble cloud;
    // The answer takes 600 ms, three times the body's limit of 200 ms. A body clock started with
    // the request would have run out before the headers came.
    cloud.queue("GET", "/late", {CloudAnswer::slow(600ms, CloudAnswer::json(R"({"late":true})"))});
    ClientOptions options;
    options.answer_timeout = 30s;
    options.body_timeout = 200ms;
    auto late = Client(options).send(get(cloud.base_url() + "/late"));
    ASSERT_TRUE(late) << late.failure().text();
    EXPECT_EQ(late->body, R"({"late":true})");

    // A request's own limits replace the client's.
    Request patient = get(server.origin() + "/silent");
    // Starts from empty limits and sets the answer's alone. The client's options name no limit,
    // and the server never answers this address, so the failure has to come from these 200 ms.
    patient.limits = TimeLimits{};
    patient.limits->answer = 200ms;
    auto limited = Client(ClientOptions{}).send(patient);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.failure().kind, FailureKind::Send);
}

// Whether a request without an answer may have reached the server comes
// from where the exchange broke, not from curl's wording.
TEST(HttpClient, SendFailuresTellWhetherTheServerMayHaveTheRequest) {
    int closed_port = 0;
    {
        CloudDouble gone;
        closed_port = gone.port();
    }
    auto refused = quick_client().send(get("http://127.0.0.1:" + std::to_string(closed_port) + "/x"));
    ASSERT_FALSE(refused);
    // No connection was made, so the server cannot have the request. The causes below differ: the
    // connection stood and was then closed, so the request may have arrived.
    EXPECT_EQ(refused.failure().cause, SendCause::NotReached) << refused.failure().detail;

    testing::RawHttpServer hangs_up({""});
    auto unanswered = quick_client().send(get(hangs_up.origin() + "/x"));
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.failure().cause, SendCause::Closed) << unanswered.failure().detail;

    CloudDouble cloud;
    cloud.queue("POST", "/closed", {CloudAnswer::closed()});
    Request post = get(cloud.base_url() + "/closed");
    post.method = Method::Post;
    post.body = "{}";
    auto dropped = quick_client().send(post);
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.failure().kind, FailureKind::Send) << dropped.failure().detail;
    EXPECT_EQ(dropped.failure().cause, SendCause::Closed) << dropped.failure().detail;
    // Exactly one request also shows that the client did not send the POST again by itself after
    // the hang-up.
    EXPECT_EQ(cloud.requests_to("POST", "/closed").size(), 1u) << "the request arrived before the hang-up";
}

}  // namespace
}  // namespace vantro::infra::http
