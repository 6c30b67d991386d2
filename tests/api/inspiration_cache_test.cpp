/*
 * Checks how suggested names become cache paths and how media is downloaded into the workspace
 * cache. The path tests look at the generated names alone, while the download tests run a small
 * HTTP server on a loopback port and fetch routes that succeed, redirect, fail or break off. After
 * a download the saved file is compared with what the route sent, and after a failure the folder
 * listing is compared with the one taken before. The server object has to outlive the downloads
 * made from it, as its destructor stops the listening thread.
 */
#include "api/inspiration_cache.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/settings_fixture.h"
#include "support/temp_folder.h"
#include "support/file_contents.h"

namespace vantro::api::inspiration_cache {
namespace {

using vantro::testing::file_contents;

namespace fs = std::filesystem;
using testing::names_in;
using testing::WorkspaceTest;

TEST_F(WorkspaceTest, InspirationCachePathNames) {
    // A name is expected to be prefix, stamp and suffix in that order, so the stamp can be cut out
    // by length.
    struct Case {
        std::string suggested;
        std::string prefix;
        std::string suffix;
    };
    // Separators and the question mark turn into underscores, and one more underscore precedes the
    // stamp: a/b?.png starts with a_b__. A name that is nothing but dots and spaces gets the
    // fallback, and .png counts as a stem without an extension. With its slashes replaced,
    // ../../escape.mp4 is a single file name and stays inside the cache folder.
    const Case cases[] = {
        {"cat photo.JPG", "cat photo_", ".JPG"},
        {"  ...  ", "inspiration_", ""},
        {"", "inspiration_", ""},
        {"a/b?.png", "a_b__", ".png"},
        {".png", ".png_", ""},
        {"../../escape.mp4", ".._.._escape_", ".mp4"},
    };
    const auto cache = root() / ".cache/inspirations";
    for (const auto& c : cases) {
        auto path = inspiration_cache_path(fixture_.settings(), c.suggested);
        ASSERT_TRUE(path) << path.message();
        EXPECT_EQ(path->parent_path(), cache) << c.suggested;
        const std::string name = path->filename().string();
        ASSERT_TRUE(name.starts_with(c.prefix) && name.ends_with(c.suffix)) << name;
        const std::string stamp = name.substr(c.prefix.size(), name.size() - c.prefix.size() - c.suffix.size());
        EXPECT_EQ(stamp.size(), 13u) << name;
        EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << name;
    }
    EXPECT_TRUE(fs::is_directory(cache));
    EXPECT_TRUE(names_in(cache).empty()) << "only the folder is made";
    auto allocated = allocate_inspiration_cache_file(fixture_.settings(), "x.webp");
    ASSERT_TRUE(allocated);
    EXPECT_TRUE(allocated->starts_with(cache.string() + "/x_"));
}

// A loopback server with the answers the download meets.
class MediaServer {
public:
    MediaServer() {
        server_.Get("/ok", [this](const httplib::Request& request, httplib::Response& response) {
            // Downloads may arrive at once, each on a server thread of its own.
            const std::lock_guard lock(seen_mutex_);
            user_agent_ = request.get_header_value("User-Agent");
            header_count_ = request.headers.size();
            // The body holds a zero byte, so its length of 9 is passed explicitly.
            response.set_content(std::string("\x89PNG\0body", 9), "image/png");
        });
        // A success status without a body, which the download test expects to end as an empty
        // file.
        server_.Get("/empty", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("not here", "text/plain");
        });
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/ok"); });
        server_.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            // httplib calls the provider again with a growing offset until the full size is sent.
            // Each call sends at most 1 MiB, and a byte's value is its position modulo 251, so a
            // lost or misplaced chunk shifts the pattern, because 251 does not divide the chunk
            // size.
            response.set_content_provider(kBigSize, "video/mp4",
                                          [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                              std::string chunk(std::min<std::size_t>(length, 1 << 20), '\0');
                                              for (std::size_t i = 0; i < chunk.size(); ++i)
                                                  chunk[i] = static_cast<char>((offset + i) % 251);
                                              sink.write(chunk.data(), chunk.size());
                                              return true;
                                          });
        });
        server_.Get("/cut", [](const httplib::Request&, httplib::Response& response) {
            // The response announces 1000000 bytes but delivers 1000, so the client sees a body
            // shorter than promised.
            response.set_content_provider(1000000, "video/mp4", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset > 0) return false;  // the connection drops mid-body
                std::string chunk(1000, 'x');
                sink.write(chunk.data(), chunk.size());
                return true;
            });
        });
        // Binding comes before the thread starts, so the port is known to url() from then on. The
        // constructor then waits until the server runs, which keeps the first request and the
        // later stop() from coming too early.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The stop makes listen_after_bind return; joining first would wait forever.
    ~MediaServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    static constexpr std::size_t kBigSize = 64u << 20;
    // Guards the two fields below, which handler threads write.
    std::mutex seen_mutex_;
    std::string user_agent_;
    std::size_t header_count_ = 0;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(WorkspaceTest, DownloadInspirationMedia) {
    MediaServer server;
    const auto cache = root() / ".cache/inspirations";
    // The spaces around the address must be trimmed, and the extension keeps its capitals.
    auto saved = download_inspiration_media(fixture_.settings(), "  " + server.url("/ok") + " ", "cat photo.PNG");
    ASSERT_TRUE(saved) << saved.message();
    EXPECT_EQ(file_contents(*saved), std::string("\x89PNG\0body", 9));
    EXPECT_TRUE(fs::path(*saved).filename().string().starts_with("cat photo_"));
    EXPECT_EQ(fs::path(*saved).extension(), ".PNG");
    EXPECT_EQ(server.user_agent_, "quorvel-ai/1.0 (inspiration-download)");

    auto empty = download_inspiration_media(fixture_.settings(), server.url("/empty"), "e.mp4");
    ASSERT_TRUE(empty) << empty.message();
    EXPECT_EQ(fs::file_size(*empty), 0u);

    auto moved = download_inspiration_media(fixture_.settings(), server.url("/moved"), "m.png");
    ASSERT_TRUE(moved) << moved.message();
    // Nine bytes is the size of the /ok body, so the redirect was followed.
    EXPECT_EQ(fs::file_size(*moved), 9u);

    auto big = download_inspiration_media(fixture_.settings(), server.url("/big"), "big.mp4");
    ASSERT_TRUE(big) << big.message();
    ASSERT_EQ(fs::file_size(*big), MediaServer::kBigSize);
    std::ifstream in(*big, std::ios::binary);
    // This position lies in the twelfth MiB, well past the first chunk. The expected value is 243,
    // and get() returns it as an unsigned byte, so the cast to char in the provider does no harm.
    in.seekg(12345678);
    EXPECT_EQ(in.get(), static_cast<int>(12345678 % 251));

    // Taken after the successful downloads, so that anything the failing ones leave behind shows
    // up as a difference.
    const auto before = names_in(cache);
    EXPECT_EQ(download_inspiration_media(fixture_.settings(), server.url("/missing"), "x.png").message(),
              "下载灵感媒体失败（HTTP 404）");
    EXPECT_TRUE(download_inspiration_media(fixture_.settings(), server.url("/cut"), "x.mp4")
                    .message()
                    .starts_with("读取灵感媒体内容失败: "));
    EXPECT_TRUE(download_inspiration_media(fixture_.settings(), "http://127.0.0.1:9/refused", "x.png")
                    .message()
                    .starts_with("下载灵感媒体失败: "));
    EXPECT_EQ(names_in(cache), before) << "failed downloads leave no file, partial or whole";
}

TEST_F(WorkspaceTest, DownloadChecksTheAddressBeforeTheWorkspace) {
    // With no workspace set, both checks would fail, so the text that comes back tells which one
    // ran first.
    fixture_.set("workspace.root", "");
    // The capital HTTPS entry is refused as well: the scheme is compared with its case.
    for (const char* url : {"", "HTTPS://example.test/a.png", "ftp://example.test/a", "file:///etc/passwd"})
        EXPECT_EQ(download_inspiration_media(fixture_.settings(), url, "a.png").message(),
                  "灵感媒体地址须为 http 或 https URL。")
            << url;
    // A valid address gets past the first check and meets the workspace error instead.
    EXPECT_EQ(download_inspiration_media(fixture_.settings(), "https://example.test/a.png", "a.png").message(),
              "请先在系统设置中配置工作目录。");
    EXPECT_FALSE(fs::exists(root() / ".cache"));
}

TEST_F(WorkspaceTest, TwoDownloadsInOneMillisecondKeepBothFiles) {
    MediaServer server;
    // Sized before the threads start, so each thread writes its own element and no element moves.
    std::vector<std::string> paths(6);
    std::vector<std::thread> threads;
    for (auto& path : paths)
        threads.emplace_back([&] { path = download_inspiration_media(fixture_.settings(), server.url("/ok"), "same.png").value(); });
    for (auto& thread : threads) thread.join();
    std::sort(paths.begin(), paths.end());
    // std::unique finds adjacent duplicates, hence the sort before it; returning the end means
    // there were none.
    EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end()) << "every download got its own name";
    EXPECT_EQ(names_in(root() / ".cache/inspirations").size(), paths.size());
}

}  // namespace
}  // namespace vantro::api::inspiration_cache
