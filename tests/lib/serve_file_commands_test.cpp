// The shell, file and inspiration-cache commands through the running
// application: real files, a desktop stand-in that records what it was asked
// to open, a file manager on a private session bus, and a loopback HTTP
// server for the downloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "support/desktop_standin.h"
#include "support/runtime_fixture.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"

namespace vantro::lib {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ChildProcess;
using testing::DesktopStandIn;
using testing::FakeFileManager;
using testing::FixtureServer;
using testing::ServeProcess;
using testing::SessionBus;
using testing::names_in;
using testing::TempFolder;

// A path as a file address spells it: every byte but letters, digits,
// "-._~" and "/" as %XX.
std::string percent_encoded(const std::string& path) {
    std::string encoded;
    // The bytes are taken as unsigned because `isalnum` is undefined for negative values, and a
    // signed byte above 127 would give a negative index into the digits. A letter outside ASCII is
    // encoded byte by byte: 报 becomes %E6%8A%A5.
    for (unsigned char byte : path) {
        if (std::isalnum(byte) || std::string_view("-._~/").find(static_cast<char>(byte)) != std::string_view::npos) {
            encoded += static_cast<char>(byte);
            continue;
        }
        static constexpr char kHex[] = "0123456789ABCDEF";
        encoded += '%';
        // The high four bits come first, then the low four: a space is 0x20 and becomes "%20".
        encoded += kHex[byte >> 4];
        encoded += kHex[byte & 15];
    }
    return encoded;
}

// One call that must be refused, together with the answer it must give. Tables of these let a test
// run many bad inputs through `expect_refusal`.
struct Refusal {
    std::string command;
    json payload;
    std::string text;
    bool exact = true;  // else `text` is the answer's beginning
};

// A refusal is status 400 with a JSON string as its body. Command and payload are part of the
// failure messages, because the callers run this in loops where the line number alone does not
// tell the cases apart.
void expect_refusal(const ServeProcess& serve, const Refusal& refusal) {
    auto [status, answer] = serve.call_json(refusal.command, {{"payload", refusal.payload}});
    EXPECT_EQ(status, 400) << refusal.command << " " << refusal.payload;
    // A failed ASSERT leaves just this helper, so the caller goes on with its next case. It also
    // keeps `get` below from throwing on an answer that is no string.
    ASSERT_TRUE(answer.is_string()) << refusal.command << " " << refusal.payload << ": " << answer;
    const std::string text = answer.get<std::string>();
    if (refusal.exact) EXPECT_EQ(text, refusal.text) << refusal.command << " " << refusal.payload;
    else EXPECT_TRUE(text.starts_with(refusal.text)) << refusal.command << " " << refusal.payload << ": " << text;
}

// One application for the suite, on the desktop stand-in and a private
// session bus, with a workspace folder set through its own command.
class ServeFileCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desktop_ = new DesktopStandIn();
        bus_ = new SessionBus();
        home_ = new TempFolder();
        auto environment = desktop_->environment();
        environment["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
        serve_ = new ServeProcess(*home_, environment);
        // This command takes its argument directly and not inside `payload`, so it cannot go
        // through `run`.
        auto [status, stored] = serve_->call_json("set_workspace_directory", {{"path", (*home_ / "工作 目录").string()}});
        // Without a workspace the later tests would fail for a misleading reason, so the whole
        // suite stops here with the answer as the explanation.
        if (status != 200) throw std::runtime_error("workspace not set: " + stored.dump());
        // The path is taken from the answer and not from the request, so the tests compare against
        // the spelling that the application itself uses.
        workspace_ = new fs::path(stored.get<std::string>());
    }
    static void TearDownTestSuite() {
        delete serve_;
        delete bus_;
        delete desktop_;
        delete workspace_;
        delete home_;
    }
    void SetUp() override {
        fs::create_directories(dir_);
        desktop_->forget();
    }

    // Wraps the arguments in the `payload` object that the commands of these tests expect, and
    // returns the HTTP status with the parsed answer.
    static std::pair<int, json> run(const std::string& command, const json& payload) {
        return serve_->call_json(command, {{"payload", payload}});
    }

    // Shared by all tests of the suite, so a test that changes the workspace or the desktop record
    // has to put it back or clear it.
    static DesktopStandIn* desktop_;
    static SessionBus* bus_;
    static TempFolder* home_;
    static ServeProcess* serve_;
    static fs::path* workspace_;
    // Has to stay above `dir_`: members are initialised in the order of declaration, and `dir_` is
    // built from this one.
    TempFolder work_;
    // Spaces, double quotes and Chinese letters in the name make each path below it a check on
    // quoting and encoding.
    fs::path dir_ = work_ / "文件 \"夹\" x";
};

DesktopStandIn* ServeFileCommands::desktop_ = nullptr;
SessionBus* ServeFileCommands::bus_ = nullptr;
TempFolder* ServeFileCommands::home_ = nullptr;
ServeProcess* ServeFileCommands::serve_ = nullptr;
fs::path* ServeFileCommands::workspace_ = nullptr;

// One file goes through its whole life: saved, saved again, used as a taken name, then removed.
// The refusals at the end must leave the folder as it was.
TEST_F(ServeFileCommands, SaveResolveAndRemoveWorkOnRealFiles) {
    const auto path = dir_ / "made/on the way/文件 \"q\" it's.bin";
    // The spaces and the line break around the path must be trimmed, and the missing folders
    // "made/on the way" must be created. The bytes travel as JSON numbers and include both ends of
    // the range, 0 and 255.
    auto [status, answer] = run("save_binary_file", {{"filePath", "  " + path.string() + "\n"}, {"bytes", {0, 1, 254, 255}}});
    ASSERT_EQ(status, 200) << answer;
    EXPECT_EQ(answer, nullptr);
    // The length is given because the data begins with a zero byte; without it the string would
    // end there and be empty.
    EXPECT_EQ(ChildProcess::read(path), std::string("\x00\x01\xfe\xff", 4));
    // Four bytes are on disk and one is sent, so a result of exactly one byte shows that the file
    // is replaced, not appended to or overwritten in part.
    std::tie(status, answer) = run("save_binary_file", {{"filePath", path.string()}, {"bytes", {7}}});
    ASSERT_EQ(status, 200) << answer;
    EXPECT_EQ(ChildProcess::read(path), "\x07");

    // The wanted name is taken, so the first alternative gets a 2 directly before the extension:
    // "it's.bin" becomes "it's2.bin".
    std::tie(status, answer) = run("resolve_incremental_file_path", {{"desiredPath", " " + path.string() + " "}});
    ASSERT_EQ(status, 200) << answer;
    EXPECT_EQ(answer, (path.parent_path() / "文件 \"q\" it's2.bin").string());
    // Nothing exists at this path, so the text must come back with its double slash and its ".."
    // instead of in a normalised form.
    const std::string unnormalised = dir_.string() + "//sub/../free.png";
    std::tie(status, answer) = run("resolve_incremental_file_path", {{"desiredPath", unnormalised}});
    EXPECT_EQ(answer, unnormalised) << "a free path comes back as it was given";
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{path.filename().string()}) << "nothing is created";

    fs::create_directory(dir_ / "kept folder");
    // A file, a folder, a missing path and an empty path all answer 200 with null. The checks
    // after the loop show that the file alone was removed and the folder stayed.
    for (const std::string& target : {" " + path.string() + " ", (dir_ / "kept folder").string(),
                                      (dir_ / "missing").string(), std::string()}) {
        std::tie(status, answer) = run("remove_file_if_exists", {{"filePath", target}});
        EXPECT_EQ(status, 200) << target;
        EXPECT_EQ(answer, nullptr) << target;
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_directory(dir_ / "kept folder"));

    std::ofstream(dir_ / "plain") << "x";
    // The cases fail at different stages: an empty path, a path without a parent, a parent that is
    // a regular file, a target that is a folder, and a byte value of 256 that does not fit into
    // eight bits. Where the rest of the text may vary, just its beginning is compared.
    for (const Refusal& refusal : std::vector<Refusal>{
             {"save_binary_file", {{"filePath", "  "}, {"bytes", {1}}}, "文件路径不能为空。"},
             {"save_binary_file", {{"filePath", "/"}, {"bytes", {1}}}, "文件路径无效，缺少父目录。"},
             {"save_binary_file", {{"filePath", (dir_ / "plain/child").string()}, {"bytes", {1}}}, "创建目录失败: ", false},
             {"save_binary_file", {{"filePath", (dir_ / "kept folder").string()}, {"bytes", {1}}},
              "保存文件失败: Is a directory (os error 21)"},
             {"save_binary_file", {{"filePath", (dir_ / "x.bin").string()}, {"bytes", {1, 256}}},
              "invalid args `payload` for command `save_binary_file`: ", false},
             {"resolve_incremental_file_path", {{"desiredPath", "\t"}}, "文件路径不能为空。"},
         })
        expect_refusal(*serve_, refusal);
    // The byte list of this case began with a valid 1, so a missing file shows that the arguments
    // are checked as a whole before anything is written.
    EXPECT_FALSE(fs::exists(dir_ / "x.bin"));
    EXPECT_EQ(ChildProcess::read(dir_ / "plain"), "x");
}

TEST_F(ServeFileCommands, ProductFoldersAreMadeInTheWorkspaceLibrary) {
    const auto library = *workspace_ / "商品库";
    // The outer spaces go, and the slash and the colon each become an underscore, so the title
    // yields one folder and not a nested path.
    auto [status, answer] = run("allocate_product_library_directory", {{"productTitle", "  新品/春:款  "}});
    ASSERT_EQ(status, 200) << answer;
    EXPECT_EQ(answer, (library / "新品_春_款").string());
    EXPECT_TRUE(fs::is_directory(library / "新品_春_款"));
    // Folder and file now hold the plain name and the name with 2, so the next free one ends in 3.
    // The title sent next lacks the outer spaces but reduces to the same name.
    std::ofstream(library / "新品_春_款2") << "a file takes the name too";
    std::tie(status, answer) = run("allocate_product_library_directory", {{"productTitle", "新品/春:款"}});
    EXPECT_EQ(answer, (library / "新品_春_款3").string());
    // Nothing usable is left of a title made of dots and spaces, so the fixed fallback name is
    // used.
    std::tie(status, answer) = run("allocate_product_library_directory", {{"productTitle", " . . "}});
    EXPECT_EQ(answer, (library / "未命名产品").string());
    EXPECT_TRUE(fs::is_directory(library / "未命名产品"));

    // The workspace folder gone from under the setting.
    const auto aside = home_->path() / "moved away";
    // The stored setting still names the old place, so both commands must notice that the folder
    // is missing instead of creating it again.
    fs::rename(*workspace_, aside);
    expect_refusal(*serve_, {"allocate_product_library_directory", {{"productTitle", "x"}},
                             "工作目录无效或不存在，请在系统设置中重新选择。"});
    expect_refusal(*serve_, {"allocate_inspiration_cache_file", {{"suggestedName", "x.png"}},
                             "工作目录无效或不存在，请在系统设置中重新选择。"});
    // The workspace belongs to the whole suite, so it has to return to its place before the next
    // test. A failed check above does not skip this line, since `expect_refusal` returns here
    // either way.
    fs::rename(aside, *workspace_);
}

TEST_F(ServeFileCommands, InspirationMediaIsDownloadedIntoTheCache) {
    FixtureServer server;
    // Eight signature bytes, one zero byte and "body" make 13. The explicit length carries the
    // data past the zero byte, so a download that treats it as text would come out short.
    const std::string image(std::string("\x89PNG\r\n\x1a\n\0body", 13));
    // The media type is the same for all routes and says nothing about the format, so the
    // extensions expected below can come just from the suggested names.
    const auto route = [&](const std::string& path, std::string body, FixtureServer::Delivery delivery, int status,
                           std::string redirect_to = "") {
        server.route(path, {std::move(body), delivery, status, "application/octet-stream", std::move(redirect_to)});
    };
    route("/cat.png", image, FixtureServer::Delivery::WithLength, 200);
    route("/empty", "", FixtureServer::Delivery::WithLength, 204);
    route("/moved", "", FixtureServer::Delivery::WithLength, 200, "/cat.png");
    // The body is announced but cut off on the way, which makes the download fail after it has
    // begun and not at the status.
    route("/cut.mp4", std::string(200000, 'v'), FixtureServer::Delivery::Truncated, 200);
    const auto cache = *workspace_ / ".cache/inspirations";

    auto [status, answer] = run("allocate_inspiration_cache_file", {{"suggestedName", " cat photo.JPG "}});
    ASSERT_EQ(status, 200) << answer;
    // A stamp of 13 digits goes between the name and its extension, and the upper-case extension
    // is kept.
    static const std::regex stamped(R"(cat photo_\d{13}\.JPG)");
    const fs::path allocated = answer.get<std::string>();
    EXPECT_EQ(allocated.parent_path(), cache);
    EXPECT_TRUE(std::regex_match(allocated.filename().string(), stamped)) << allocated;
    EXPECT_FALSE(fs::exists(allocated)) << "only named, not made";

    std::tie(status, answer) =
        run("download_inspiration_media", {{"url", "  " + server.url("/cat.png") + " "}, {"suggestedName", "a/b?.png"}});
    ASSERT_EQ(status, 200) << answer;
    const fs::path saved = answer.get<std::string>();
    EXPECT_EQ(saved.parent_path(), cache);
    // The slash and the question mark each turn into an underscore, and a further one joins the
    // stamp; hence two underscores after the b.
    static const std::regex cleaned(R"(a_b__\d{13}\.png)");
    EXPECT_TRUE(std::regex_match(saved.filename().string(), cleaned)) << saved;
    EXPECT_EQ(ChildProcess::read(saved), image);
    EXPECT_EQ(server.user_agents().back(), "quorvel-ai/1.0 (inspiration-download)");

    // With no suggested name the file is called "inspiration" plus the stamp, and has no
    // extension.
    std::tie(status, answer) = run("download_inspiration_media", {{"url", server.url("/empty")}, {"suggestedName", ""}});
    ASSERT_EQ(status, 200) << answer;
    static const std::regex fallback(R"(inspiration_\d{13})");
    EXPECT_TRUE(std::regex_match(fs::path(answer.get<std::string>()).filename().string(), fallback)) << answer;
    EXPECT_EQ(fs::file_size(answer.get<std::string>()), 0u) << "a 204 answer is an empty file";
    std::tie(status, answer) = run("download_inspiration_media", {{"url", server.url("/moved")}, {"suggestedName", "m.png"}});
    ASSERT_EQ(status, 200) << answer;
    EXPECT_EQ(ChildProcess::read(answer.get<std::string>()), image) << "a redirect is followed";

    // Three downloads have succeeded by now; the allocated name was never written, so it does not
    // count. This listing is the reference for the check after the failures.
    const auto before = names_in(cache);
    ASSERT_EQ(before.size(), 3u);
    const auto download = [](const std::string& url) { return json{{"url", url}, {"suggestedName", "x.mp4"}}; };
    // The three fail in different phases: an error status, a body that breaks off, and a
    // connection that cannot be made.
    std::vector<Refusal> refusals{
        {"download_inspiration_media", download(server.url("/missing")), "下载灵感媒体失败（HTTP 404）"},
        {"download_inspiration_media", download(server.url("/cut.mp4")), "读取灵感媒体内容失败: ", false},
        {"download_inspiration_media", download("http://127.0.0.1:9/refused"), "下载灵感媒体失败: ", false},
    };
    // These must be turned down by their form alone. The upper-case scheme is among them, so the
    // comparison is case-sensitive, and the last one has no scheme at all.
    for (const char* url : {"", "   ", "HTTPS://example.test/a.png", "ftp://example.test/a", "file:///etc/passwd",
                            "javascript:alert(1)", " //example.test/a.png"})
        refusals.push_back({"download_inspiration_media", download(url), "灵感媒体地址须为 http 或 https URL。"});
    for (const auto& refusal : refusals) expect_refusal(*serve_, refusal);
    EXPECT_EQ(names_in(cache), before) << "failed downloads leave no file, partial or whole";
}

TEST_F(ServeFileCommands, LinksAndFoldersReachTheDesktopWhole) {
    const fs::path marker = dir_ / "never";
    // The address holds characters that a shell would act on. If it passed through one, the
    // address would be split at the semicolon and `touch` would create the marker file.
    const std::string url = "https://example.test/a b?x=1&y=2;$(touch " + marker.string() + ")#frag";
    auto [status, answer] = run("open_external_url", {{"url", "  " + url + " "}});
    ASSERT_EQ(status, 200) << answer;
    EXPECT_EQ(answer, nullptr);
    // The record must hold a single call with a single argument, equal to the address without its
    // outer spaces.
    EXPECT_EQ(desktop_->opened(), "['" + url + "']\n");
    EXPECT_FALSE(fs::exists(marker));

    // Clears the record so that the next comparison sees the folder alone.
    desktop_->forget();
    const auto folder = dir_ / "打开 \"this\"";
    fs::create_directory(folder);
    std::tie(status, answer) = run("open_directory", {{"directoryPath", " " + folder.string() + " "}});
    ASSERT_EQ(status, 200) << answer;
    EXPECT_EQ(desktop_->opened(), "['" + folder.string() + "']\n");

    desktop_->forget();
    std::ofstream(dir_ / "file.txt") << "x";
    // A regular file counts as a missing directory, and schemes other than lower-case http and
    // https are refused. The address with a leading dash could otherwise be taken for an option by
    // the program that opens it.
    for (const Refusal& refusal : std::vector<Refusal>{
             {"open_directory", {{"directoryPath", "  "}}, "目录不存在或尚不可用。"},
             {"open_directory", {{"directoryPath", (dir_ / "file.txt").string()}}, "目录不存在或尚不可用。"},
             {"open_directory", {{"directoryPath", (dir_ / "missing").string()}}, "目录不存在或尚不可用。"},
             {"reveal_path_in_file_manager", {{"filePath", ""}}, "文件不存在或尚不可用。"},
             {"reveal_path_in_file_manager", {{"filePath", (dir_ / "missing").string()}}, "文件不存在或尚不可用。"},
             {"open_external_url", {{"url", " \t"}}, "链接不能为空。"},
             {"open_external_url", {{"url", "HTTP://example.test"}}, "仅支持 http 或 https 链接。"},
             {"open_external_url", {{"url", "ftp://example.test"}}, "仅支持 http 或 https 链接。"},
             {"open_external_url", {{"url", "file:///etc/passwd"}}, "仅支持 http 或 https 链接。"},
             {"open_external_url", {{"url", "javascript:alert(1)"}}, "仅支持 http 或 https 链接。"},
             {"open_external_url", {{"url", "-https://x"}}, "仅支持 http 或 https 链接。"},
         })
        expect_refusal(*serve_, refusal);
    // The record was cleared before the loop, so a log file at this point could come only from a
    // refused call.
    EXPECT_FALSE(fs::exists(desktop_->log())) << "no refused call reached the desktop";
}

TEST_F(ServeFileCommands, RevealSelectsTheFileInTheFileManagerElseOpensItsFolder) {
    const auto file = dir_ / "报告 1.pdf";
    std::ofstream(file) << "x";
    {
        // The inner block ends this object's life at its closing brace, which the second half of
        // the test depends on: there the bus must have no file manager.
        FakeFileManager manager(bus_->address());
        // Checked before the call, because a manager that is not yet on the bus would send the
        // application down the folder path instead.
        ASSERT_TRUE(manager.ready());
        auto [status, answer] = run("reveal_path_in_file_manager", {{"filePath", " " + file.string() + " "}});
        ASSERT_EQ(status, 200) << answer;
        EXPECT_EQ(answer, nullptr);
        // The file manager receives a file address, so the spaces, quotes and Chinese letters of
        // the path must arrive percent-encoded.
        EXPECT_EQ(manager.shown(), std::vector<std::string>{"file://" + percent_encoded(file.string())});
        EXPECT_FALSE(fs::exists(desktop_->log())) << "no folder was opened besides";
    }
    // With no file manager on the bus, the folder that holds the file opens.
    auto [status, answer] = run("reveal_path_in_file_manager", {{"filePath", file.string()}});
    ASSERT_EQ(status, 200) << answer;
    // The folder is opened, not the file itself; opening the file would start whatever program
    // handles PDFs.
    EXPECT_EQ(desktop_->opened(), "['" + dir_.string() + "']\n");
}

// A machine with no handler for links or folders, no file manager and no
// xdg-open: each shell command reports that it could not start one.
TEST(ServeDesktopCommands, WithoutAnyHandlerTheFailureReachesThePage) {
    // This test runs an application of its own, since the environment is set at process start and
    // the suite's application has a working desktop.
    TempFolder home;
    fs::create_directories(home / "empty/data");
    fs::create_directories(home / "empty/config");
    fs::create_directories(home / "empty/bin");
    // Both the user and the system folders for desktop data and settings are empty, the bus
    // address leads nowhere and PATH holds no programs, so neither a registered handler nor a
    // command-line opener can be found.
    ServeProcess serve(home, {{"XDG_DATA_HOME", (home / "empty/data").string()},
                              {"XDG_DATA_DIRS", (home / "empty/data").string()},
                              {"XDG_CONFIG_HOME", (home / "empty/config").string()},
                              {"XDG_CONFIG_DIRS", (home / "empty/config").string()},
                              {"XDG_CURRENT_DESKTOP", std::nullopt},
                              {"DISPLAY", std::nullopt},
                              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantro-bus"},
                              {"PATH", (home / "empty/bin").string()}});
    // The file has to exist; otherwise the reveal command would stop at its check for missing
    // files and not reach the desktop.
    std::ofstream(home / "file.txt") << "x";
    for (const Refusal& refusal : std::vector<Refusal>{
             {"open_external_url", {{"url", "https://example.test/"}}, "打开浏览器失败: ", false},
             {"open_directory", {{"directoryPath", home.path().string()}}, "打开目录失败: ", false},
             {"reveal_path_in_file_manager", {{"filePath", (home / "file.txt").string()}}, "在资源管理器中定位文件失败: ", false},
         })
        expect_refusal(serve, refusal);
}

}  // namespace
}  // namespace vantro::lib
