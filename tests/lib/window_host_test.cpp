// The real window under Xvfb: the page loads from the embedded files, calls
// its first command through the bridge scheme, is photographed, and closing
// the window ends the program with status 0. Beside it, the loopback relay
// that feeds the window's media player from the asset protocol.
#include "lib/window_host.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "lib/asset_protocol.h"

#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/xvfb.h"

// Last: Xlib defines macros (None, Status) that clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantro::lib {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempFolder;

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

template <class Predicate>
bool wait_until(Predicate predicate, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return predicate();
}

std::optional<std::string> stored_setting(const fs::path& database, const std::string& key) {
    sqlite3* connection = nullptr;
    std::optional<std::string> value;
    if (sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection, "SELECT value FROM system_settings WHERE key = ?1", -1, &statement,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW) {
                value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(connection);
    return value;
}

// A value the page keeps in the web view's local storage, as WebKit stores it
// in the profile: UTF-16 code units in a blob. Only ASCII is expected here.
std::optional<std::string> page_storage_value(const fs::path& profile, const std::string& key) {
    const fs::path file = profile / "data/localstorage/vantro_localhost_0.localstorage";
    sqlite3* connection = nullptr;
    std::optional<std::string> value;
    if (sqlite3_open_v2(file.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection, "SELECT value FROM ItemTable WHERE key = ?1", -1, &statement, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, 0));
                const int size = sqlite3_column_bytes(statement, 0);
                std::string text;
                for (int index = 0; index + 1 < size; index += 2) text.push_back(static_cast<char>(bytes[index]));
                value = text;
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(connection);
    return value;
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

Window find_window_named(Display* display, Window parent, const std::string& name) {
    Window root_return, parent_return;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
    Window found = 0;
    for (unsigned index = 0; index < count && found == 0; ++index) {
        char* title = nullptr;
        if (XFetchName(display, children[index], &title) && title != nullptr) {
            if (name == title) found = children[index];
            XFree(title);
        }
        if (found == 0) found = find_window_named(display, children[index], name);
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Distinct colours in the window's middle: a blank view has one or two.
std::size_t distinct_colours(Display* display, Window window) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    // Reading an unmapped window is an X error, which ends the process.
    if (attributes.map_state != IsViewable) return 0;
    const int width = attributes.width / 2;
    const int height = attributes.height / 2;
    XImage* image = XGetImage(display, window, attributes.width / 4, attributes.height / 4, width, height, AllPlanes,
                              ZPixmap);
    if (image == nullptr) return 0;
    std::set<unsigned long> colours;
    for (int y = 0; y < height; y += 2) {
        for (int x = 0; x < width; x += 2) colours.insert(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
    return colours.size();
}

void request_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

TEST(WindowHost, ShowsThePageAnswersItsCommandsClosesWithStatusZeroAndKeepsThePageStorage) {
    ASSERT_TRUE(fs::exists("/usr/bin/Xvfb")) << "the test needs Xvfb (scripts/deps.sh installs it)";
    TempFolder folder;
    testing::Xvfb xvfb(folder / "xvfb", kScreenWidth, kScreenHeight);
    const std::string& display_name = xvfb.display_name();

    fs::create_directories(folder / "work");
    fs::create_directories(folder / "run");
    const fs::path root = folder / "appdata/com.quorvel.ai";
    ChildProcess app(VANTRO_EXECUTABLE_PATH, {}, folder / "work",
                     {{"DISPLAY", display_name},
                      {"WAYLAND_DISPLAY", std::nullopt},
                      {"WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt},
                      {"APPDATA", (folder / "appdata").string()},
                      {"CLOUD_API_BASE_URL", "http://127.0.0.1:9/api"},
                      // The leak checker cannot stop the world of GTK's and
                      // WebKit's threads at exit (its tracer crashes); the
                      // serve mode's runs check our own code for leaks.
                      {"ASAN_OPTIONS", "detect_leaks=0"}},
                     folder / "run");

    // The start screen reports the page's language: that call crossed the
    // bridge scheme into the dispatcher and reached the database.
    ASSERT_TRUE(wait_until([&] { return stored_setting(root / ".local/app.db", "app.locale") == "en"; },
                           std::chrono::seconds(90)))
        << app.standard_error();
    const std::string log = ChildProcess::read(root / ".local/data/logs/app.log");
    EXPECT_NE(log.find("web view renderer: DMA-BUF renderer disabled (WEBKIT_DISABLE_DMABUF_RENDERER=1)"),
              std::string::npos);
    EXPECT_NE(log.find("Quorvel AI 窗口已就绪"), std::string::npos);

    Display* display = XOpenDisplay(display_name.c_str());
    ASSERT_NE(display, nullptr);
    Window window = 0;
    ASSERT_TRUE(wait_until([&] { return (window = find_window_named(display, DefaultRootWindow(display), "VANTRO")) != 0; },
                           std::chrono::seconds(10)));
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    EXPECT_EQ(attributes.width, kMainWindowWidth);
    EXPECT_EQ(attributes.height, kMainWindowHeight);
    // The page paints after its first command; give it a moment.
    EXPECT_TRUE(wait_until([&] { return distinct_colours(display, window) > 8; }, std::chrono::seconds(20)))
        << "the window stays blank";

    ChildProcess screenshot("/usr/bin/ffmpeg",
                            {"-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                             std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight), "-i", display_name,
                             "-frames:v", "1", (fs::current_path() / "window_smoke.png").string()},
                            folder.path(), {}, folder / "xvfb");
    EXPECT_EQ(screenshot.wait().code, 0);
    EXPECT_GT(fs::file_size(fs::current_path() / "window_smoke.png"), 0u);

    request_close(display, window);
    XCloseDisplay(display);
    auto status = app.wait();
    EXPECT_TRUE(status.exited) << "ended by signal " << status.code;
    EXPECT_EQ(status.code, 0) << app.standard_error();

    // A second run finds the page's storage of the first: the profile lives
    // in the per-user folder, not in a throwaway place.
    const fs::path profile = root / "webview";
    ASSERT_TRUE(page_storage_value(profile, "qvrl.runtime_diag.v1")) << "no page storage in " << profile;
    EXPECT_EQ(occurrences(*page_storage_value(profile, "qvrl.runtime_diag.v1"), "frontend boot"), 1u);
    fs::create_directories(folder / "run2");
    ChildProcess again(VANTRO_EXECUTABLE_PATH, {}, folder / "work",
                       {{"DISPLAY", display_name},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"APPDATA", (folder / "appdata").string()},
                        {"CLOUD_API_BASE_URL", "http://127.0.0.1:9/api"},
                        {"ASAN_OPTIONS", "detect_leaks=0"}},
                       folder / "run2");
    // WebKit writes local storage on its own schedule while the page runs, so
    // the second start is read after it has painted and been closed, as the
    // first one was; a loaded machine may take long over the first paint.
    Display* second_display = XOpenDisplay(display_name.c_str());
    ASSERT_NE(second_display, nullptr);
    Window second_window = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            second_window = find_window_named(second_display, DefaultRootWindow(second_display), "VANTRO");
            return second_window != 0 && distinct_colours(second_display, second_window) > 8;
        },
        std::chrono::seconds(120)))
        << "the second start did not paint its window\n"
        << again.standard_error();
    request_close(second_display, second_window);
    XCloseDisplay(second_display);
    auto second = again.wait();
    EXPECT_TRUE(second.exited) << "ended by signal " << second.code;
    EXPECT_EQ(second.code, 0) << again.standard_error();
    const auto diagnostics = page_storage_value(profile, "qvrl.runtime_diag.v1");
    ASSERT_TRUE(diagnostics);
    EXPECT_EQ(occurrences(*diagnostics, "frontend boot"), 2u) << "the second start did not find the first one's storage";

    xvfb.process().signal(SIGTERM);
    xvfb.process().wait();
}

// The window's media player reads only http(s) addresses, so the asset
// protocol is relayed over loopback HTTP for it. The relay must give the
// protocol's own answers (ranges cut once, not twice) and nothing to a
// request without the token, from another origin or for another host.
class WindowHostMediaRelay : public ::testing::Test {
protected:
    void SetUp() override {
        contents.resize(3 * 1024 * 1024);
        for (std::size_t index = 0; index < contents.size(); ++index) {
            contents[index] = static_cast<char>((index * 7 + index / 4096) & 0xff);
        }
        file = folder / "clip one.webm";
        std::ofstream(file, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
        auto started = AssetRelay::start(assets);
        ASSERT_TRUE(started) << started.message();
        relay = std::move(started).value();
        const std::string base = relay->base();
        ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
        const auto slash = base.find('/', 7);
        host = base.substr(7, slash - 7);
        prefix = base.substr(slash);  // "/<token>/"
        client = std::make_unique<httplib::Client>("http://" + host);
    }

    // The path as the page writes it after the scheme's "asset://localhost/".
    std::string encoded(const fs::path& path) const {
        std::string out;
        for (unsigned char c : path.string()) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
                out += static_cast<char>(c);
            } else {
                out += fmt::format("%{:02X}", c);
            }
        }
        return out;
    }

    httplib::Result get(const std::string& target, httplib::Headers headers = {}) {
        return client->Get(target.c_str(), headers);
    }

    TempFolder folder;
    std::string contents;
    fs::path file;
    AssetProtocol assets{"vantro://localhost", AssetScope({folder.path().string() + "/**"})};
    std::unique_ptr<AssetRelay> relay;
    std::string host;
    std::string prefix;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(WindowHostMediaRelay, AnswersWholeFilesAndRangesAsTheAssetProtocolDoes) {
    const std::string size = std::to_string(contents.size());
    struct Case {
        const char* range;  // none: no header
        int status;
        std::uint64_t first;
        std::uint64_t length;
        std::string content_range;
    };
    const std::vector<Case> cases = {
        {nullptr, 200, 0, contents.size(), ""},
        {"bytes=100-199", 206, 100, 100, "bytes 100-199/" + size},
        // What a WebM's player asks first for its cues: the tail.
        {"bytes=3145000-", 206, 3145000, contents.size() - 3145000, "bytes 3145000-3145727/" + size},
        // An open range gets the protocol's longest answer, counted from
        // where it starts, not cut again from the start of that answer.
        {"bytes=2000000-", 206, 2000000, kMaxRangeBytes,
         fmt::format("bytes 2000000-{}/{}", 2000000 + kMaxRangeBytes - 1, size)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.range == nullptr ? "no range" : row.range);
        httplib::Headers headers = {{"Origin", "vantro://localhost"}};
        if (row.range != nullptr) headers.emplace("Range", row.range);
        auto answer = get(prefix + encoded(file), headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, row.status);
        EXPECT_EQ(answer->body.size(), row.length);
        EXPECT_TRUE(answer->body == contents.substr(row.first, row.length)) << "other bytes than asked for";
        EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(row.length));
        EXPECT_EQ(answer->get_header_value("Content-Range"), row.content_range);
        EXPECT_EQ(answer->get_header_value("Accept-Ranges"), "bytes");
        EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), "vantro://localhost");
        EXPECT_EQ(answer->get_header_value("Content-Type"), "video/webm");
    }

    auto beyond = get(prefix + encoded(file), {{"Range", "bytes=9999999-"}});
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->status, 416);
    EXPECT_EQ(beyond->get_header_value("Content-Range"), "bytes */" + size);

    // Fresh addresses carry a version query; it names no other file.
    auto versioned = get(prefix + encoded(file) + "?v=3", {{"Range", "bytes=0-9"}});
    ASSERT_TRUE(versioned);
    EXPECT_EQ(versioned->status, 206);
    EXPECT_EQ(versioned->body, contents.substr(0, 10));
}

TEST_F(WindowHostMediaRelay, RefusesRequestsWithoutTheTokenFromElsewhereOrOutsideTheScope) {
    const std::string token = prefix.substr(1, prefix.size() - 2);
    std::string wrong = token;
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    struct Case {
        const char* what;
        std::string target;
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"no token", "/" + encoded(file), {}, 404},
        {"a wrong token", "/" + wrong + "/" + encoded(file), {}, 404},
        {"the token cut short", "/" + token.substr(0, 10) + "/" + encoded(file), {}, 404},
        {"another page's origin", prefix + encoded(file), {{"Origin", "http://evil.example"}}, 403},
        {"a rebound host name", prefix + encoded(file), {{"Host", "evil.example:" + host.substr(host.find(':') + 1)}}, 403},
        {"a file outside the scope", prefix + encoded("/etc/passwd"), {}, 403},
        {"a path that climbs out", prefix + encoded(folder / ".." / "x"), {}, 403},
        {"a missing file", prefix + encoded(folder / "gone.mp4"), {}, 404},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        auto answer = get(row.target, row.headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, row.status);
        EXPECT_EQ(answer->body.find(contents.substr(0, 64)), std::string::npos) << "the file's bytes went out";
    }
}

}  // namespace
}  // namespace vantro::lib
