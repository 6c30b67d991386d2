/*
 * Works out where the per-user folder lies from environment variables alone, trying each base in
 * turn, and does not touch the disk.
 */
#include "platform/user_folders.h"

#include <cstdlib>
#include <optional>

#include "platform/utf8.h"

namespace vantro::platform {
namespace {

// A variable set to an empty text gives an empty view, not none. The view points into the
// environment's own storage, so it must not outlive a change to that variable.
std::optional<std::string_view> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

std::optional<std::filesystem::path> data_home() {
    auto xdg_data_home = environment_value("XDG_DATA_HOME");
    if (xdg_data_home && !xdg_data_home->empty() && xdg_data_home->front() == '/')
        return std::filesystem::path(*xdg_data_home);
    auto home = environment_value("HOME");
    if (home && !home->empty()) return std::filesystem::path(*home) / ".local" / "share";
    return std::nullopt;
}

}  // namespace

std::filesystem::path user_folder() {
    auto app_data = environment_value("APPDATA");
    if (app_data && is_valid_utf8(*app_data)) return std::filesystem::path(*app_data) / kUserFolderName;
    if (auto base = data_home()) return *base / kUserFolderName;
    return std::filesystem::path(".") / kUserFolderName;
}

}  // namespace vantro::platform
