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
        start = end + 1;
    }
    return components;
}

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
    for (std::string_view component : components_of(text)) joined /= fs::path(component);

    std::error_code error;
    fs::path resolved_base = fs::weakly_canonical(base, error);
    if (error) return fail("cannot resolve {}: {}", base.string(), os_error_text(error));
    fs::path resolved = fs::weakly_canonical(joined, error);
    if (error) return fail("cannot resolve {}: {}", joined.string(), os_error_text(error));
    if (!is_below(resolved, resolved_base)) return fail("path `{}` resolves outside {}", text, base.string());
    return joined;
}

Result<fs::path> resolved_entry(const fs::path& path) {
    std::error_code error;
    const fs::path last = path.filename();
    if (last.empty() || last == "." || last == "..") {
        fs::path resolved = fs::canonical(path, error);
        if (error) return fail("cannot resolve {}: {}", path.string(), os_error_text(error));
        return resolved;
    }
    fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    fs::path resolved = fs::canonical(folder, error);
    if (error) return fail("cannot resolve {}: {}", folder.string(), os_error_text(error));
    return resolved / last;
}

bool entry_lies_below(const fs::path& folder, const fs::path& path) {
    std::error_code error;
    const fs::path resolved_folder = fs::canonical(folder, error);
    if (error) return false;
    auto entry = resolved_entry(path);
    return entry && is_below(*entry, resolved_folder);
}

}  // namespace vantro::platform
