// The real window under Xvfb: the page loads from the embedded files, calls
// its first command through the bridge scheme, is photographed, and closing
// the window ends the program with status 0.
#include "lib/window_host.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_folder.h"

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

int free_display_number() {
    for (int number = 91; number < 200; ++number) {
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) &&
            !fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
            return number;
        }
    }
    throw std::runtime_error("no free X display number");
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
    const int number = free_display_number();
    const std::string display_name = ":" + std::to_string(number);
    fs::create_directories(folder / "xvfb");
    ChildProcess xvfb("/usr/bin/Xvfb",
                      {display_name, "-screen", "0", std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                       "-nolisten", "tcp"},
                      folder.path(), {}, folder / "xvfb");
    ASSERT_TRUE(wait_until([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(number)); },
                           std::chrono::seconds(20)))
        << "Xvfb did not start";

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

    xvfb.signal(SIGTERM);
    xvfb.wait();
}

}  // namespace
}  // namespace vantro::lib
