// The real window under Xvfb, signed in the way a merchant does: the folder
// is stored by a serve-mode run on the same per-user folder, "Sign in" is
// pressed by keyboard, the browser the desktop opens is the recorder of the
// desktop stand-in, and the login session it was given is confirmed at the
// cloud double. The window's page then asks for the profile from its own
// origin, and shows the home page.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/cloud_double.h"
#include "support/cloud_double_page.h"
#include "support/cloud_task_service.h"
#include "support/desktop_standin.h"
#include "support/runtime_fixture.h"
#include "support/serve_process.h"
#include "support/temp_folder.h"
#include "support/xvfb.h"

// Last: Xlib defines macros (None, Status) that clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantro::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempFolder;

constexpr int kHomeScreenWidth = 1600;
constexpr int kHomeScreenHeight = 1000;

// Distinct colours in the middle of the screen: a blank view has one or two.
std::size_t distinct_colours(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return 0;
    const Window root = DefaultRootWindow(display);
    XImage* image = XGetImage(display, root, kHomeScreenWidth / 4, kHomeScreenHeight / 4, kHomeScreenWidth / 2, kHomeScreenHeight / 2,
                              AllPlanes, ZPixmap);
    std::set<unsigned long> colours;
    if (image != nullptr) {
        for (int y = 0; y < kHomeScreenHeight / 2; y += 2) {
            for (int x = 0; x < kHomeScreenWidth / 2; x += 2) colours.insert(XGetPixel(image, x, y));
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return colours.size();
}

// The whole screen as a PNG in the test's working folder (a CI artefact).
void save_screen(const std::string& display_name, const fs::path& folder, const std::string& name) {
    ChildProcess grab("/usr/bin/ffmpeg",
                      {"-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                       std::to_string(kHomeScreenWidth) + "x" + std::to_string(kHomeScreenHeight), "-i", display_name,
                       "-frames:v", "1", (fs::current_path() / name).string()},
                      folder, {}, folder);
    EXPECT_EQ(grab.wait().code, 0) << name;
    EXPECT_GT(fs::file_size(fs::current_path() / name), 0u) << name;
}

// What reached the cloud, for a failure's message.
std::string requests_seen(const testing::CloudDouble& cloud) {
    std::string seen;
    for (const auto& request : cloud.requests())
        seen += request.method + " " + request.path + " Origin=" + request.header("Origin").value_or("-") + "\n";
    return seen;
}

bool profile_asked_from_the_window(const testing::CloudDouble& cloud) {
    for (const auto& request : cloud.requests_to("GET", "/users/me")) {
        if (request.header("Origin") == std::string(testing::CloudDouble::kWindowOrigin)) return true;
    }
    return false;
}

TEST(WindowHome, SignsInByKeyboardThroughTheBrowserAndShowsTheHomePage) {
    ASSERT_TRUE(fs::exists("/usr/bin/Xvfb")) << "the test needs Xvfb (scripts/deps.sh installs it)";
    ASSERT_TRUE(fs::exists("/usr/bin/xdotool")) << "the test needs xdotool (scripts/deps.sh installs it)";
    testing::CloudDouble cloud;
    testing::CloudTaskService ledger(cloud);
    testing::CloudPageService page(cloud, ledger);
    testing::DesktopStandIn desktop;
    TempFolder folder;

    // The folder is chosen, and the engine setup skipped, by a serve-mode
    // run: the window's file dialog is the one thing no test can answer.
    {
        testing::ServeProcess serve(folder, {{"CLOUD_API_BASE_URL", cloud.base_url()}});
        const fs::path workspace = folder / "workspace";
        auto [stored, folder_answer] = serve.call_json("set_workspace_directory", {{"path", workspace.string()}});
        ASSERT_EQ(stored, 200) << folder_answer.dump();
        auto [skipped, skip_answer] = serve.call_json("set_runtime_setup_skipped", {{"skipped", true}});
        ASSERT_EQ(skipped, 200) << skip_answer.dump();
        serve.process().signal(SIGTERM);
        ASSERT_EQ(serve.process().wait().code, 0);
    }

    testing::Xvfb xvfb(folder / "xvfb", kHomeScreenWidth, kHomeScreenHeight);
    const std::string& display_name = xvfb.display_name();

    auto environment = desktop.environment();
    environment["DISPLAY"] = display_name;
    environment["WAYLAND_DISPLAY"] = std::nullopt;
    environment["APPDATA"] = (folder / "appdata").string();
    environment["CLOUD_API_BASE_URL"] = cloud.base_url();
    // The leak checker cannot stop the world of GTK's and WebKit's threads
    // at exit; the serve mode's runs check our own code for leaks.
    environment["ASAN_OPTIONS"] = "detect_leaks=0";
    fs::create_directories(folder / "run");
    ChildProcess app(VANTRO_EXECUTABLE_PATH, {}, folder / "work", environment, folder / "run");

    // The sign-in screen has painted once the window is more than blank.
    ASSERT_TRUE(testing::wait_until([&] { return distinct_colours(display_name) > 8; }, 90s)) << app.standard_error();

    save_screen(display_name, folder / "xvfb", "window_login.png");

    // "Sign in" by keyboard: the language switcher comes first, then the
    // button. Without a window manager the keyboard follows the pointer; a
    // click on the picture beside them (nothing to press there) gives the
    // page the keyboard, as a merchant's first click would. The splash
    // paints too, so the keys may come before the sign-in screen: then no
    // login session opens, and the keys are pressed again.
    fs::create_directories(folder / "xdotool");
    const std::map<std::string, std::optional<std::string>> x_environment{{"DISPLAY", display_name}};
    std::optional<std::string> session_id;
    for (int attempt = 0; attempt < 5 && !session_id; ++attempt) {
        ChildProcess keys("/usr/bin/xdotool",
                          {"search", "--sync", "--onlyvisible", "--name", "^VANTRO$", "mousemove", "--window", "%1",
                           "120", "320", "click", "1", "key", "--delay", "150", "Tab", "Tab", "Return"},
                          folder.path(), x_environment, folder / "xdotool");
        ASSERT_EQ(keys.wait().code, 0) << keys.standard_error();
        session_id = page.wait_for_login_session(10s);
    }
    ASSERT_TRUE(session_id) << "no login session was opened; the cloud saw:\n" << requests_seen(cloud);
    const std::string login_url = page.login_session(*session_id)->login_url;
    EXPECT_NE(desktop.opened().find(login_url), std::string::npos) << "the desktop was not asked to open " << login_url;
    ASSERT_TRUE(page.confirm(*session_id));

    ASSERT_TRUE(testing::wait_until([&] { return profile_asked_from_the_window(cloud); }, 60s))
        << "the window's page never asked for the profile from vantro://localhost; the cloud saw:\n"
        << requests_seen(cloud);
    // The profile answer carries the CORS header for the window's origin.
    EXPECT_TRUE(cloud.admits_origin(std::string(testing::CloudDouble::kWindowOrigin)));
    EXPECT_TRUE(testing::wait_until([&] { return distinct_colours(display_name) > 8; }, 20s));

    save_screen(display_name, folder / "xvfb", "window_home.png");

    app.signal(SIGTERM);
    const auto status = app.wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0) << app.standard_error();
    xvfb.process().signal(SIGTERM);
    xvfb.process().wait();
}

}  // namespace
}  // namespace vantro::lib
