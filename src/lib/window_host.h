// The window host: one GTK window `main` with a WebKitGTK view that shows the
// page from its own origin. Three custom URI schemes feed the router:
//   vantro://localhost/<path>   the page's files;
//   asset://localhost/<path>    local files, the path percent-encoded;
//   ipc://localhost/<command>   a POST of the arguments object, answered
//                               with the result or the failure text.
// The web view keeps its profile in the per-user folder, so the page's
// storage survives a restart; it never navigates away from the page's origin
// (web links go to the system browser).
#pragma once

#include <functional>
#include <string>

#include "lib/dispatcher.h"
#include "lib/window_config.h"

namespace vantro::lib {

inline constexpr std::string_view kPageScheme = "vantro";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kBridgeScheme = "ipc";
inline constexpr std::string_view kPageOrigin = "vantro://localhost";

// Keeps WebKit off its DMA-BUF renderer, which shows a blank window on many
// GPU stacks and under Xvfb, unless the user chose for himself. Must run
// before GTK starts; returns the line that says which mode the view runs in.
std::string choose_webview_renderer();

struct WindowHooks {
    // Once the event loop runs and the window is shown.
    std::function<void()> ready;
    // When the window is closed or the process is asked to stop, before the
    // loop ends.
    std::function<void()> closing;
};

// Starts GTK; false when there is no display to show a window on.
bool start_gtk(int& argc, char**& argv);

// Shows the window and runs the event loop on this (the main) thread until
// the window is closed or a stop signal arrives. The stop signals must be
// blocked in every thread already.
void run_window(const AppContext& context, Dispatcher& dispatcher, const WindowHooks& hooks);

}  // namespace vantro::lib
