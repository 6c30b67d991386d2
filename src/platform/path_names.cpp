/*
 * Splits a path by its text alone, without looking at the disk. Both functions first drop the
 * endings that name the same entry, so "a/b/./" counts as "a/b", and then cut at the last slash.
 */
#include "platform/path_names.h"

namespace vantro::platform {
namespace {

// Removes the trailing slashes and "." components that do not change which
// entry a path names.
std::string_view without_trailing_noise(std::string_view path) {
    while (true) {
        const std::size_t before = path.size();
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        // Only the dot goes here; the next round takes the slash before it. "a/." becomes "a/" and
        // then "a", while "/." ends as "/".
        if (path.size() >= 2 && path.ends_with("/.")) path.remove_suffix(1);
        if (path.size() == before) return path;
    }
}

}  // namespace

std::optional<std::string> file_name_of(std::string_view path) {
    path = without_trailing_noise(path);
    if (path.empty() || path == "/" || path == ".") return std::nullopt;
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "..") return std::nullopt;
    return std::string(name);
}

std::optional<std::string> parent_of(std::string_view path) {
    path = without_trailing_noise(path);
    if (path.empty() || path == "/") return std::nullopt;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string();
    std::string_view parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    // Nothing but slashes stood before the name, as in "/a", so the parent is the root.
    if (parent.empty()) return std::string("/");
    return std::string(parent);
}

}  // namespace vantro::platform
