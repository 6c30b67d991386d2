/*
 * Decides where a path lies relative to a base folder, by comparing whole components of resolved
 * paths. Untrusted relative text goes through a check on its wording first and a check against the
 * disk second. Absolute paths take a separate route that resolves the parent but keeps the last
 * name. Both routes end in the same strict "below" test.
 */
#include "platform/contained_path.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/os_error.h"

namespace vantro::platform {
namespace fs = std::filesystem;
namespace {

std::vector<std::string_view> components_of(std::string_view text) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view component = text.substr(start, end - start);
        if (!component.empty() && component != ".") components.push_back(component);
        // When no separator is left, `end` is the text's size, so this steps past it and ends the
        // loop. "a//b\.\c" yields a, b, c.
        start = end + 1;
    }
    return components;
}

// Compares components, not characters, so "/a/bc" is not below "/a/b"; equal paths are not below
// each other either.
bool is_below(const fs::path& path, const fs::path& base) {
    auto [base_end, path_end] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return base_end == base.end() && path_end != path.end();
}

}  // namespace

Status check_relative_path_text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return fail("path `{}` holds a NUL byte", text.substr(0, text.find('\0')));
    if (!text.empty() && (text.front() == '/' || text.front() == '\\'))
        return fail("path `{}` is not relative", text);
    if (text.size() >= 2 && text[1] == ':') return fail("path `{}` is not relative", text);
    auto components = components_of(text);
    if (components.empty()) return fail("path `{}` names no file or folder", text);
    if (std::find(components.begin(), components.end(), "..") != components.end())
        return fail("path `{}` leaves its base folder", text);
    return ok();
}

Result<fs::path> contained_path(const fs::path& base, std::string_view text) {
    TRY(check_relative_path_text(text));
    fs::path joined = base;
    // No component holds a "/", so `/=` can only extend the path; appending an absolute path would
    // replace `base` altogether.
    for (std::string_view component : components_of(text)) joined /= fs::path(component);

    std::error_code error;
    // The weak form accepts a tail that does not exist yet, so a file about to be created can be
    // checked. The base is resolved too, since it may itself be reached through a link.
    fs::path resolved_base = fs::weakly_canonical(base, error);
    if (error) return fail("cannot resolve {}: {}", base.string(), os_error_text(error));
    fs::path resolved = fs::weakly_canonical(joined, error);
    if (error) return fail("cannot resolve {}: {}", joined.string(), os_error_text(error));
    if (!is_below(resolved, resolved_base)) return fail("path `{}` resolves outside {}", text, base.string());
    return joined;
}

std::optional<fs::path> canonical_keeping_last_component(const fs::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    std::string text = path.native();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    const fs::path trimmed(text);
    const fs::path last = trimmed.filename();
    std::error_code error;
    // After the trimming only the root has an empty last component. These forms have no entry name
    // to keep, so the whole path is resolved: "/a/b/.." becomes "/a" when b is a plain folder.
    if (last.empty() || last == "." || last == "..") {
        fs::path resolved = fs::canonical(trimmed, error);
        if (error) return std::nullopt;
        return resolved;
    }
    fs::path parent = fs::canonical(trimmed.parent_path(), error);
    if (error) return std::nullopt;
    return parent / last;
}

Placement placement_in(const fs::path& folder, const fs::path& path) {
    if (!folder.is_absolute()) return Placement::Outside;
    std::error_code error;
    const fs::path resolved_folder = fs::canonical(folder, error);
    if (error) return Placement::Outside;
    const auto resolved = canonical_keeping_last_component(path);
    if (!resolved) return Placement::Outside;
    if (*resolved == resolved_folder) return Placement::Same;
    return is_below(*resolved, resolved_folder) ? Placement::Inside : Placement::Outside;
}

}  // namespace vantro::platform
