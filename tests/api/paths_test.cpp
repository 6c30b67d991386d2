/*
 * Runs the file commands against real temporary folders: cleaning names, finding free paths,
 * saving and removing files, allocating workspace folders and downloading media. Expectations
 * cover the returned path or exact message and also what is left on disk afterwards. Workspace
 * tests share a fixture whose settings point at a fresh folder, and download tests add a loopback
 * HTTP server that must be listening before the first request. Many steps build on files left by
 * earlier lines of the same test, so their order is part of the expectation.
 */
#include "api/paths.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/settings_fixture.h"
#include "support/temp_folder.h"

namespace vantro::api::paths {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::SettingsFixture;
using testing::names_in;
using testing::TempFolder;

// Reads bytes unchanged to the end of the file. A file that cannot be opened gives an empty
// string, not an error, so compare against non-empty content to prove that a file exists.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the one-byte file is complete before
// the next line runs. The parent folder must already exist, or nothing is made and no error shows.
void touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(FileNameRulesTest, SanitizeFileName) {
    struct Case {
        std::string text;
        std::string cleaned;
    };
    // Blanks at both ends and dots at the tail go, and each forbidden character becomes one
    // underscore: "  a/b:c?.  " shrinks to "a/b:c?" and ends as "a_b_c_". Replacement works per
    // character, not per byte, since the two-byte U+0085 yields a single underscore. Leading dots
    // stay.
    const Case cases[] = {
        {"  a/b:c?.  ", "a_b_c_"},
        {"....", ""},
        {"    ", ""},
        {"tab\there", "tab_here"},
        {"新品/春:款", "新品_春_款"},
        {"\\*<>|\"", "______"},
        {"ctl\x7f\xc2\x85x", "ctl__x"},  // U+007F and U+0085
        {"name. . .", "name"},
        {" \xe3\x80\x80全角\xe3\x80\x80 ", "全角"},  // ideographic spaces are white space
        {"..hidden", "..hidden"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.text), c.cleaned) << c.text;
}

TEST(FileNameRulesTest, NextFreePath) {
    TempFolder folder;
    const auto in = [&](const std::string& name) { return (folder / name).string(); };
    touch(folder / "图片拼合.png");
    touch(folder / "图片拼合2.png");
    touch(folder / "a");
    touch(folder / "a.");
    touch(folder / ".env");
    touch(folder / "a.tar.gz");
    fs::create_directory(folder / "dir");
    // The link's target does not exist, so a check that follows links would call this name free.
    // It must count as taken.
    fs::create_symlink(folder / "nowhere", folder / "dangling.txt");

    struct Case {
        std::string desired;
        std::string free;
    };
    // Numbering starts at 2 and the number goes before the last extension only, so "a.tar.gz"
    // gives "a.tar2.gz". ".env" counts as all stem, and the bare dot of "a." is dropped. With
    // 图片拼合.png and 图片拼合2.png both present, the answer is 3. A free path comes back as written,
    // double slash included.
    const Case cases[] = {
        {in("free.png"), in("free.png")},
        {in("图片拼合.png"), in("图片拼合3.png")},
        {in("a"), in("a2")},
        {in("a."), in("a2")},
        {in(".env"), in(".env2")},
        {in("a.tar.gz"), in("a.tar2.gz")},
        {in("dir"), in("dir2")},
        {in("dangling.txt"), in("dangling2.txt")},
        {folder.path().string() + "//free.png", folder.path().string() + "//free.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(next_free_path(c.desired).string(), c.free) << c.desired;

    // No file name of its own: the default stem, in the folder "." for a root.
    EXPECT_EQ(next_free_path("/").string(), "./图片拼合2");
    // The path ends in "..", which is no file name, so the given stem takes its place inside
    // "dir". The number 2 is added even though that folder is empty.
    EXPECT_EQ(next_free_path(in("dir") + "/..", "inspiration").string(), in("dir") + "/inspiration2");
    // A path that has its own file name ignores the default stem.
    EXPECT_EQ(next_free_path(in("a"), "unused").string(), in("a2"));
}

TEST(FileNameRulesTest, ContainedChildRefusesAnythingButOnePlainName) {
    // The explicit length 3 keeps the zero byte in the view; built from the plain literal it would
    // end after "a".
    for (std::string_view bad : std::vector<std::string_view>{"", ".", "..", "../x", "a/b", "/etc/passwd", std::string_view("a\0b", 3)})
        EXPECT_FALSE(contained_child("/base", bad)) << bad;
    // Two leading dots are fine when more follows; only the exact names "." and ".." are refused.
    EXPECT_EQ(contained_child("/base", "..x")->string(), "/base/..x");
}

TEST(FileCommandsTest, SaveBinaryFileWritesOverwritesAndRefuses) {
    TempFolder folder;
    const std::vector<std::uint8_t> bytes{0, 1, 254, 255};
    // None of the three parent folders exists yet, so the save has to create them all.
    const auto path = folder / "made/on the/way/文件 \"q\".bin";
    ASSERT_TRUE(save_binary_file("  " + path.string() + "\n", bytes));
    // The length 4 is needed because the first byte is zero and would otherwise end the expected
    // string at once.
    EXPECT_EQ(read(path), std::string("\x00\x01\xfe\xff", 4));
    ASSERT_TRUE(save_binary_file(path.string(), std::vector<std::uint8_t>{7}));
    EXPECT_EQ(read(path), "\x07");
    // One entry after two saves shows that the second replaced the first and that no helper file
    // stays beside it.
    EXPECT_EQ(names_in(path.parent_path()).size(), 1u);

    EXPECT_EQ(save_binary_file("  ", bytes).message(), "文件路径不能为空。");
    EXPECT_EQ(save_binary_file("/", bytes).message(), "文件路径无效，缺少父目录。");
    touch(folder / "plain");
    // "plain" is a regular file, so no folder can be made at that path and the failure comes from
    // the folder step, before the write.
    EXPECT_TRUE(save_binary_file((folder / "plain/child").string(), bytes).message().starts_with("创建目录失败: "));
    fs::create_directory(folder / "a folder");
    EXPECT_EQ(save_binary_file((folder / "a folder").string(), bytes).message(), "保存文件失败: Is a directory (os error 21)");

    TempFolder outside;
    std::ofstream(outside / "victim") << "keep";
    fs::create_symlink(outside / "victim", folder / "link");
    // The save must fail rather than write through the link, which is why the target outside the
    // folder is read back next.
    EXPECT_TRUE(save_binary_file((folder / "link").string(), bytes).message().starts_with("保存文件失败: "));
    EXPECT_EQ(read(outside / "victim"), "keep");
}

TEST(FileCommandsTest, RemoveFileIfExistsDeletesOnlyRegularFiles) {
    TempFolder folder;
    touch(folder / "gone.png");
    fs::create_directory(folder / "kept");
    TempFolder outside;
    touch(outside / "target");
    fs::create_symlink(outside / "target", folder / "link");
    // All five calls report success, but only the first deletes something, after its outer blanks
    // are trimmed. Success therefore means there was nothing to complain about, not that a file
    // was removed; the listing below tells the two apart.
    for (const std::string& path : {" " + (folder / "gone.png").string() + " ", (folder / "kept").string(),
                                    (folder / "missing").string(), std::string(), (folder / "link").string()})
        EXPECT_TRUE(remove_file_if_exists(path)) << path;
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"kept", "link"}));
    EXPECT_TRUE(fs::exists(outside / "target"));
}

TEST(FileCommandsTest, ResolveIncrementalFilePath) {
    TempFolder folder;
    EXPECT_EQ(resolve_incremental_file_path("\t").message(), "文件路径不能为空。");
    const std::string unnormalised = folder.path().string() + "//sub/../封面.png";
    // Only the outer blanks are trimmed; "//sub/../" is returned as written, not normalised.
    EXPECT_EQ(*resolve_incremental_file_path("  " + unnormalised + "  "), unnormalised);
    touch(folder / "封面.png");
    EXPECT_EQ(*resolve_incremental_file_path((folder / "封面.png").string()), (folder / "封面2.png").string());
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"封面.png"})) << "nothing is created";
}

// Gives each test its own settings and an existing "ws" folder as workspace root. The setting is
// stored with blanks around it, so every expectation based on root() also depends on the code
// trimming the value.
class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(workspace_.path() / "ws");
        fixture_.set("workspace.root", "  " + root().string() + "  ");
    }
    fs::path root() const { return workspace_ / "ws"; }

    SettingsFixture fixture_;
    TempFolder workspace_;
};

TEST_F(WorkspaceTest, AllocateProductLibraryDirectory) {
    const auto library = root() / "商品库";
    EXPECT_EQ(*allocate_product_library_directory(fixture_.settings(), "  新品/春:款  "), (library / "新品_春_款").string());
    EXPECT_TRUE(fs::is_directory(library / "新品_春_款"));
    // A regular file occupies the name just as a folder does, so the next allocation skips 2 and
    // takes 3.
    touch(library / "新品_春_款2");
    EXPECT_EQ(*allocate_product_library_directory(fixture_.settings(), "新品/春:款"), (library / "新品_春_款3").string());
    // " ... " has nothing left after cleaning and falls back to the default name. The ".." below
    // does the same, and since that folder now exists it gets the number 2.
    EXPECT_EQ(*allocate_product_library_directory(fixture_.settings(), " ... "), (library / "未命名产品").string());
    EXPECT_EQ(*allocate_product_library_directory(fixture_.settings(), ".."), (library / "未命名产品2").string());

    // The locale picks the library folder's name, so the same root now holds "Products" beside
    // 商品库.
    fixture_.set("app.locale", "en");
    EXPECT_EQ(*allocate_product_library_directory(fixture_.settings(), "Spring"), (root() / "Products/Spring").string());

    // A root that does not exist is an error and is not created. A blank root, tested next, counts
    // as not configured and has its own message.
    fixture_.set("workspace.root", (root() / "missing").string());
    EXPECT_EQ(allocate_product_library_directory(fixture_.settings(), "x").message(),
              "工作目录无效或不存在，请在系统设置中重新选择。");
    fixture_.set("workspace.root", "   ");
    EXPECT_EQ(allocate_product_library_directory(fixture_.settings(), "x").message(), "请先在系统设置中配置工作目录。");
}

TEST_F(WorkspaceTest, AllocateProductLibraryDirectoryReportsAnUncreatableLibrary) {
    touch(root() / "商品库");  // a file where the library folder belongs
    EXPECT_TRUE(allocate_product_library_directory(fixture_.settings(), "x")
                    .message()
                    .starts_with("app_state_create_workspace_library_failed:"));
}

TEST_F(WorkspaceTest, InspirationCachePathNames) {
    struct Case {
        std::string suggested;
        std::string prefix;
        std::string suffix;
    };
    // The result is the cleaned stem, an underscore, 13 digits and the extension. "a/b?.png"
    // cleans to "a_b_.png", so its stem "a_b_" plus the separator gives "a_b__". ".png" is all
    // stem, so its digits come last.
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
        // Has to be an ASSERT: cutting out the stamp below relies on the prefix and suffix really
        // being there.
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
    // Routes are registered before the socket is bound, and binding comes before the thread
    // starts, so the port is known without waiting. The constructor returns only once the server
    // reports that it is running, so a test can connect at once.
    MediaServer() {
        server_.Get("/ok", [this](const httplib::Request& request, httplib::Response& response) {
            user_agent_ = request.get_header_value("User-Agent");
            header_count_ = request.headers.size();
            // Nine bytes: one for \x89, three for PNG, one zero and four for body. The explicit
            // length carries the zero byte through.
            response.set_content(std::string("\x89PNG\0body", 9), "image/png");
        });
        server_.Get("/empty", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("not here", "text/plain");
        });
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/ok"); });
        server_.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(kBigSize, "video/mp4",
                                          [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                              // Hands out at most 1 MiB per call, so the 64 MiB
                                              // body takes at least 64 calls. Each byte is its
                                              // offset modulo 251, and as 251 does not divide 1
                                              // MiB, neighbouring blocks differ and a lost or
                                              // swapped one can be detected.
                                              std::string chunk(std::min<std::size_t>(length, 1 << 20), '\0');
                                              for (std::size_t i = 0; i < chunk.size(); ++i)
                                                  chunk[i] = static_cast<char>((offset + i) % 251);
                                              sink.write(chunk.data(), chunk.size());
                                              return true;
                                          });
        });
        server_.Get("/cut", [](const httplib::Request&, httplib::Response& response) {
            // Announces 1000000 bytes but sends only 1000: the second call arrives with an offset
            // above zero and returns false, which ends the response early.
            response.set_content_provider(1000000, "video/mp4", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset > 0) return false;  // the connection drops mid-body
                std::string chunk(1000, 'x');
                sink.write(chunk.data(), chunk.size());
                return true;
            });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~MediaServer() {
        // Stop must come before join, because the thread stays inside listen_after_bind until the
        // server is stopped.
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    static constexpr std::size_t kBigSize = 64u << 20;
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
    auto saved = download_inspiration_media(fixture_.settings(), "  " + server.url("/ok") + " ", "cat photo.PNG");
    ASSERT_TRUE(saved) << saved.message();
    EXPECT_EQ(read(*saved), std::string("\x89PNG\0body", 9));
    EXPECT_TRUE(fs::path(*saved).filename().string().starts_with("cat photo_"));
    EXPECT_EQ(fs::path(*saved).extension(), ".PNG");
    EXPECT_EQ(server.user_agent_, "quorvel-ai/1.0 (inspiration-download)");

    // A 204 is a success without a body, so it still produces a file, of size zero.
    auto empty = download_inspiration_media(fixture_.settings(), server.url("/empty"), "e.mp4");
    ASSERT_TRUE(empty) << empty.message();
    EXPECT_EQ(fs::file_size(*empty), 0u);

    auto moved = download_inspiration_media(fixture_.settings(), server.url("/moved"), "m.png");
    ASSERT_TRUE(moved) << moved.message();
    // Nine bytes is the length of the /ok body, which shows that the redirect was followed.
    EXPECT_EQ(fs::file_size(*moved), 9u);

    auto big = download_inspiration_media(fixture_.settings(), server.url("/big"), "big.mp4");
    ASSERT_TRUE(big) << big.message();
    ASSERT_EQ(fs::file_size(*big), MediaServer::kBigSize);
    std::ifstream in(*big, std::ios::binary);
    in.seekg(12345678);
    // The expected value is 243, since 251 times 49185 is 12345435. The offset lies in the twelfth
    // 1 MiB block, well past the first write, and get() returns the byte as a non-negative int.
    EXPECT_EQ(in.get(), static_cast<int>(12345678 % 251));

    // Taken after the successful downloads, so the final comparison also shows that the failures
    // did not touch those files.
    const auto before = names_in(cache);
    EXPECT_EQ(download_inspiration_media(fixture_.settings(), server.url("/missing"), "x.png").message(),
              "下载灵感媒体失败（HTTP 404）");
    // The status was fine and the body broke off, so the message differs from the one for a bad
    // status or a failed connection.
    EXPECT_TRUE(download_inspiration_media(fixture_.settings(), server.url("/cut"), "x.mp4")
                    .message()
                    .starts_with("读取灵感媒体内容失败: "));
    EXPECT_TRUE(download_inspiration_media(fixture_.settings(), "http://127.0.0.1:9/refused", "x.png")
                    .message()
                    .starts_with("下载灵感媒体失败: "));
    EXPECT_EQ(names_in(cache), before) << "failed downloads leave no file, partial or whole";
}

TEST_F(WorkspaceTest, DownloadChecksTheAddressBeforeTheWorkspace) {
    fixture_.set("workspace.root", "");
    for (const char* url : {"", "HTTPS://example.test/a.png", "ftp://example.test/a", "file:///etc/passwd"})
        EXPECT_EQ(download_inspiration_media(fixture_.settings(), url, "a.png").message(),
                  "灵感媒体地址须为 http 或 https URL。")
            << url;
    EXPECT_EQ(download_inspiration_media(fixture_.settings(), "https://example.test/a.png", "a.png").message(),
              "请先在系统设置中配置工作目录。");
    EXPECT_FALSE(fs::exists(root() / ".cache"));
}

TEST_F(WorkspaceTest, TwoDownloadsInOneMillisecondKeepBothFiles) {
    MediaServer server;
    // Sized before the threads start and not resized, so each thread can write its own element
    // through a reference. The strings may be read only after all the joins.
    std::vector<std::string> paths(6);
    std::vector<std::thread> threads;
    for (auto& path : paths)
        threads.emplace_back([&] { path = download_inspiration_media(fixture_.settings(), server.url("/ok"), "same.png").value(); });
    for (auto& thread : threads) thread.join();
    // std::unique compares neighbours only, so the paths must be sorted for it to find every
    // duplicate.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end()) << "every download got its own name";
    EXPECT_EQ(names_in(root() / ".cache/inspirations").size(), paths.size());
}

TEST(ShellCommandsTest, RefusalsComeBeforeAnyProgramStarts) {
    TempFolder folder;
    touch(folder / "file.txt");
    EXPECT_EQ(open_directory("  ").message(), "目录不存在或尚不可用。");
    // The path exists but is a regular file, and it gets the same message as a missing folder.
    EXPECT_EQ(open_directory((folder / "file.txt").string()).message(), "目录不存在或尚不可用。");
    EXPECT_EQ(open_directory((folder / "missing").string()).message(), "目录不存在或尚不可用。");
    EXPECT_EQ(reveal_path_in_file_manager((folder / "missing").string()).message(), "文件不存在或尚不可用。");
    EXPECT_EQ(reveal_path_in_file_manager("").message(), "文件不存在或尚不可用。");
    EXPECT_EQ(open_external_url(" \t").message(), "链接不能为空。");
    for (const char* url : {"HTTP://example.test", "ftp://example.test", "javascript:alert(1)", "file:///etc/passwd",
                            "-https://x"})
        EXPECT_EQ(open_external_url(url).message(), "仅支持 http 或 https 链接。") << url;
}

}  // namespace
}  // namespace vantro::api::paths
