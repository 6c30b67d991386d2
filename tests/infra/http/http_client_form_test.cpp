// Multipart forms as the client writes them: seen raw on the wire (the head
// and every part in order, names escaped by libcurl), resent whole after a
// redirect that keeps the body, and never sent short when a file shrinks.
#include "infra/http/http_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/staged_file.h"
#include "platform/text.h"

#include "support/cloud_double.h"
#include "support/raw_http_server.h"
#include "support/temp_folder.h"

namespace vantro::infra::http {
namespace {

using namespace std::chrono_literals;
using testing::CloudAnswer;
using testing::CloudDouble;
using testing::RecordedPart;
using testing::RecordedRequest;
using testing::TempFolder;

constexpr auto kPatience = 60s;

// A request exactly as it came over the wire.
struct RawRequest {
    std::string head;
    std::string body;
};

// Takes one connection, reads the whole request (by its Content-Length) and
// answers 200 with an empty JSON object.
class CapturingServer {
public:
    CapturingServer() : listener_(testing::listen_on_loopback(port_)) {
        thread_ = std::thread([this] { capture(); });
    }
    ~CapturingServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    CapturingServer(const CapturingServer&) = delete;
    CapturingServer& operator=(const CapturingServer&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    RawRequest received() { return received_.get_future().get(); }

private:
    void capture() {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            received_.set_value({});
            return;
        }
        std::string data = testing::read_request_head(connection);
        const std::size_t head_end = data.find("\r\n\r\n");
        RawRequest request;
        if (head_end != std::string::npos) {
            request.head = data.substr(0, head_end + 2);
            request.body = data.substr(head_end + 4);
            const std::size_t length = content_length(request.head);
            char buffer[65536];
            while (request.body.size() < length) {
                const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
                if (count <= 0) break;
                request.body.append(buffer, static_cast<std::size_t>(count));
            }
        }
        const std::string answer = testing::RawHttpServer::answer("HTTP/1.1 200 OK", "{}");
        ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(connection, SHUT_RDWR);
        ::close(connection);
        received_.set_value(std::move(request));
    }

    static std::size_t content_length(const std::string& head) {
        const std::string lower = platform::to_lower_ascii(head);
        const std::size_t at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) return 0;
        return std::stoul(lower.substr(at + std::string_view("\r\ncontent-length:").size()));
    }

    int port_ = 0;
    int listener_ = -1;
    std::promise<RawRequest> received_;
    std::thread thread_;
};

std::vector<std::string> header_lines(const std::string& head, std::string_view name) {
    std::vector<std::string> lines;
    std::size_t from = head.find("\r\n") + 2;
    for (std::size_t end = head.find("\r\n", from); end != std::string::npos; end = head.find("\r\n", from)) {
        const std::string line = head.substr(from, end - from);
        if (platform::to_lower_ascii(line).starts_with(platform::to_lower_ascii(std::string(name)) + ":"))
            lines.push_back(line);
        from = end + 2;
    }
    return lines;
}

Request form_post(const std::string& url, std::vector<FormPart> form) {
    Request request;
    request.method = Method::Post;
    request.url = url;
    request.bearer_token = "tok-form-91b2";
    request.form = std::move(form);
    request.limits = TimeLimits{};
    request.limits->total = kPatience;
    return request;
}

FormPart text_part(std::string name, std::string value) { return {std::move(name), std::nullopt, "", std::move(value)}; }

std::shared_ptr<const platform::OpenedFile> opened(const std::filesystem::path& path) {
    auto file = platform::open_regular_file(path);
    if (!file) throw std::runtime_error(file.message());
    return std::move(file).value();
}

// The form's head and body on the wire: one multipart content type whose
// boundary is the body's, no empty content-type line, and the parts in the
// order they were given, each with only the headers it should have.
TEST(HttpClientForm, WritesThePartsInOrderUnderOneMultipartContentType) {
    TempFolder folder;
    const std::string photo = "\x89PNG\r\n" + std::string(5000, 'p');
    ASSERT_TRUE(platform::write_file_replacing(folder / "photo.png", photo));
    CapturingServer server;
    const Client client;
    const Outcome outcome = client.send(form_post(server.origin() + "/upload",
                                                  {text_part("zeta", "first"),
                                                   {"image", std::string("photo.png"), "image/png", folder / "photo.png"},
                                                   text_part("alpha", ""),
                                                   {"clip", std::string("clip.mov"), "video/quicktime", opened(folder / "photo.png")},
                                                   text_part("mid", "中文 \"quoted\"\nline")}));
    ASSERT_TRUE(outcome) << outcome.failure().text() << ": " << outcome.failure().detail;
    const RawRequest raw = server.received();

    const auto types = header_lines(raw.head, "Content-Type");
    ASSERT_EQ(types.size(), 1u) << raw.head;
    const std::string prefix = "Content-Type: multipart/form-data; boundary=";
    ASSERT_TRUE(types[0].starts_with(prefix)) << types[0];
    const std::string boundary = types[0].substr(prefix.size());
    EXPECT_TRUE(header_lines(raw.head, "Expect").empty()) << raw.head;

    const std::string delimiter = "--" + boundary;
    const std::string expected_body =
        delimiter + "\r\nContent-Disposition: form-data; name=\"zeta\"\r\n\r\nfirst\r\n" +
        delimiter + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"photo.png\"\r\n"
                    "Content-Type: image/png\r\n\r\n" + photo + "\r\n" +
        delimiter + "\r\nContent-Disposition: form-data; name=\"alpha\"\r\n\r\n\r\n" +
        delimiter + "\r\nContent-Disposition: form-data; name=\"clip\"; filename=\"clip.mov\"\r\n"
                    "Content-Type: video/quicktime\r\n\r\n" + photo + "\r\n" +
        delimiter + "\r\nContent-Disposition: form-data; name=\"mid\"\r\n\r\n中文 \"quoted\"\nline\r\n" +
        delimiter + "--\r\n";
    EXPECT_TRUE(raw.body == expected_body) << raw.body.substr(0, 400);
}

// A file name (or a part name) that holds a quotation mark or a line break
// cannot close the header early or start a header of its own: libcurl
// escapes them, and the parts after it arrive as sent.
TEST(HttpClientForm, EscapesQuotesAndLineBreaksInNames) {
    TempFolder folder;
    const std::string hostile = "photo \"1\"\r\nX-Injected: yes.png";
    ASSERT_TRUE(platform::write_file_replacing(folder / "photo.png", "image bytes"));
    auto form = [&] {
        return std::vector<FormPart>{{"image", hostile, "image/png", folder / "photo.png"},
                                     text_part("odd\"name", "value"),
                                     text_part("after", "intact")};
    };

    CapturingServer server;
    ASSERT_TRUE(Client().send(form_post(server.origin() + "/upload", form())));
    const RawRequest raw = server.received();
    EXPECT_NE(raw.body.find("; filename=\"photo %221%22%0D%0AX-Injected: yes.png\"\r\n"), std::string::npos)
        << raw.body.substr(0, 300);
    EXPECT_NE(raw.body.find("name=\"odd%22name\"\r\n"), std::string::npos) << raw.body.substr(0, 300);
    EXPECT_EQ(raw.body.find("\r\nX-Injected"), std::string::npos);

    CloudDouble cloud;
    cloud.route("POST", "/upload", [](const RecordedRequest&) { return CloudAnswer::json("{}"); });
    ASSERT_TRUE(Client().send(form_post(cloud.base_url() + "/upload", form())));
    const auto parts = cloud.requests_to("POST", "/upload").at(0).parts;
    const std::vector<RecordedPart> expected{{"image", "photo %221%22%0D%0AX-Injected: yes.png", "image/png", "image bytes"},
                                             {"odd%22name", "", "", "value"},
                                             {"after", "", "", "intact"}};
    EXPECT_EQ(parts, expected);
}

// A 307 or 308 sends the body again: every file part, from a path or from a
// file already open, goes whole a second time, read again from its start.
TEST(HttpClientForm, ResendsEveryFilePartWholeAfterARedirectThatKeepsTheBody) {
    TempFolder folder;
    const std::string photo = "\x89PNG" + std::string(300 * 1024, 'p');
    const std::string clip = std::string("\0\0\0 ftypmp42", 12) + std::string(700 * 1024, 'v');
    ASSERT_TRUE(platform::write_file_replacing(folder / "photo.png", photo));
    ASSERT_TRUE(platform::write_file_replacing(folder / "clip.mp4", clip));
    for (const int status : {307, 308}) {
        CloudDouble cloud;
        cloud.route("POST", "/upload", [&](const RecordedRequest&) {
            return CloudAnswer::redirect(status, cloud.base_url() + "/stored");
        });
        cloud.route("POST", "/stored", [](const RecordedRequest&) { return CloudAnswer::json(R"({"stored":true})"); });
        const Outcome outcome = Client().send(form_post(cloud.base_url() + "/upload",
                                                        {{"image", std::string("photo.png"), "image/png", folder / "photo.png"},
                                                         {"video", std::string("clip.mp4"), "video/mp4", opened(folder / "clip.mp4")},
                                                         text_part("note", "after the files")}));
        ASSERT_TRUE(outcome) << status << ": " << outcome.failure().text() << ": " << outcome.failure().detail;
        EXPECT_EQ(outcome->body, R"({"stored":true})");
        const std::vector<RecordedPart> expected{{"image", "photo.png", "image/png", photo},
                                                 {"video", "clip.mp4", "video/mp4", clip},
                                                 {"note", "", "", "after the files"}};
        for (const char* path : {"/upload", "/stored"}) {
            const auto received = cloud.requests_to("POST", path);
            ASSERT_EQ(received.size(), 1u) << status << " " << path;
            EXPECT_EQ(received[0].parts, expected) << status << " " << path;
        }
    }
}

// A file cut short while it goes out ends the exchange as a Send failure:
// the part is never closed early, so the server never gets a whole request
// with a short part in it. The server holds the request before reading its
// body, so the file is cut while the client is still sending it.
TEST(HttpClientForm, AFileThatShrinksWhileSentEndsTheExchange) {
    constexpr std::uintmax_t kSize = 64 * 1024 * 1024;  // far more than the sockets buffer
    enum class Source { Path, Opened };
    for (const Source source : {Source::Path, Source::Opened}) {
        const std::string what = source == Source::Path ? "from a path" : "already open";
        TempFolder folder;
        const auto video = folder / "clip.mp4";
        ASSERT_TRUE(platform::write_file_replacing(video, "start"));
        std::filesystem::resize_file(video, kSize);
        CloudDouble cloud;
        cloud.keep_part_bytes_up_to(0);
        cloud.route("POST", "/upload", [](const RecordedRequest&) { return CloudAnswer::json("{}"); });
        cloud.hold("POST", "/upload");

        FormPart part{"video", std::string("clip.mp4"), "video/mp4", video};
        if (source == Source::Opened) part.content = opened(video);
        auto answer = std::make_shared<std::promise<Outcome>>();
        auto outcome = answer->get_future();
        const Client client;
        client.start(form_post(cloud.base_url() + "/upload", {std::move(part), text_part("after", "x")}),
                     [answer](Outcome arrived) { answer->set_value(std::move(arrived)); });
        ASSERT_TRUE(cloud.wait_for_held("POST", "/upload", 1, kPatience)) << what;
        std::filesystem::resize_file(video, kSize / 2);
        cloud.release("POST", "/upload");

        const Outcome ended = outcome.get();
        ASSERT_FALSE(ended) << what;
        EXPECT_EQ(ended.failure().kind, FailureKind::Send) << what << ": " << ended.failure().detail;
        EXPECT_TRUE(cloud.requests_to("POST", "/upload").empty()) << what << ": no whole request arrived";
    }
}

}  // namespace
}  // namespace vantro::infra::http
