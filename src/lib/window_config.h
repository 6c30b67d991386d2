// The application's identity and its one window, fixed when the program is
// built; nothing read at run time changes them.
#pragma once

#include <string_view>

namespace vantro::lib {

inline constexpr std::string_view kProductName = "VANTRO";
inline constexpr std::string_view kAppVersion = "1.0.0";
// The shell's identifier; not the name of the per-user folder, which stays
// `com.quorvel.ai`.
inline constexpr std::string_view kAppIdentifier = "com.vantro.app";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "VANTRO";
inline constexpr std::string_view kMainWindowStartPath = "index.html";
// The inner (client) area in logical pixels.
inline constexpr int kMainWindowWidth = 1440;
inline constexpr int kMainWindowHeight = 820;

}  // namespace vantro::lib

#include <array>
#include <cstdint>
#include <span>

#include "lib/page_files.h"

namespace vantro::lib {

inline constexpr int kWindowIconSize = 32;
using WindowIcon = std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4>;  // RGBA rows

// What the shell is built from: the fixed configuration, the window icon, the
// page files and the plugin commands the page's grant allows.
struct AppContext {
    std::string_view product_name = kProductName;
    std::string_view version = kAppVersion;
    std::string_view identifier = kAppIdentifier;
    std::string_view window_title = kMainWindowTitle;
    int window_width = kMainWindowWidth;
    int window_height = kMainWindowHeight;
    WindowIcon icon{};
    std::span<const PageFile> page_files;
    std::span<const std::string_view> allowed_plugin_commands;
};

// Has no failure path: every value is a constant.
AppContext generate_context(std::span<const PageFile> page_files);

// The application icon drawn at 32 pixels.
WindowIcon draw_window_icon();

}  // namespace vantro::lib
