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
