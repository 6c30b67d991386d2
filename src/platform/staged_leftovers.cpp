/*
 * Finds temporary files by the shape of their names and deletes those no longer in use. The three
 * sweeps differ in where they look and in whether the target's name is known; each tests the name
 * first and then leaves the decision to remove_abandoned_staged_file, which checks the file type
 * and the live writers. Sweeps are best effort: a listing error ends the walk, and the count so
 * far is returned without reporting the error.
 */
#include "platform/staged_leftovers.h"

#include <string>
#include <system_error>

namespace vantro::platform {
namespace fs = std::filesystem;
namespace {

// As temp_sibling makes them: six random bytes in lowercase hex.
constexpr std::size_t kRandomDigits = 12;
constexpr std::string_view kPartMarker = ".part";

bool is_lower_hex(std::string_view text) {
    for (char digit : text) {
        if (!((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f'))) return false;
    }
    return true;
}

// Only the last extension counts: "a.tar.gz" gives ".gz", while "README" and ".profile" give an
// empty string.
std::string extension_of(std::string_view name) { return fs::path(std::string(name)).extension().string(); }

}  // namespace

// For "a.txt" the suffix is ".part.txt" and the expected length 1 + 5 + 1 + 12 + 9 = 28, as in
// ".a.txt.0123456789ab.part.txt". Checking the exact length first guarantees that a dot and twelve
// digits remain once the target name is cut off.
bool is_staged_name_for(std::string_view file_name, std::string_view target_name) {
    if (target_name.empty() || target_name.find('/') != std::string_view::npos) return false;
    const std::string suffix = std::string(kPartMarker) + extension_of(target_name);
    const std::size_t expected = 1 + target_name.size() + 1 + kRandomDigits + suffix.size();
    if (file_name.size() != expected || !file_name.starts_with('.') || !file_name.ends_with(suffix)) return false;
    std::string_view rest = file_name.substr(1);
    if (!rest.starts_with(target_name)) return false;
    rest.remove_prefix(target_name.size());
    return rest.front() == '.' && is_lower_hex(rest.substr(1, kRandomDigits));
}

// The target's name is not known, so every ".part" of the name is tried as
// the one that ends the random digits.
bool is_staged_name(std::string_view file_name) {
    constexpr std::size_t kShortestTarget = 1;
    for (std::size_t marker = file_name.find(kPartMarker); marker != std::string_view::npos;
         marker = file_name.find(kPartMarker, marker + 1)) {
        // A marker before position 15 leaves no room for a dot, a one-character target, a dot and
        // twelve digits; without this check the unsigned subtraction below could wrap around.
        if (marker < 1 + kShortestTarget + 1 + kRandomDigits) continue;
        // In ".a.txt.0123456789ab.part.txt" the marker is at 19, so the target has 19 - 1 - 1 - 12
        // = 5 characters: "a.txt".
        const std::size_t target_size = marker - 1 - 1 - kRandomDigits;
        if (is_staged_name_for(file_name, file_name.substr(1, target_size))) return true;
    }
    return false;
}

std::size_t remove_staged_leftovers_beside(const fs::path& target) {
    const std::string target_name = target.filename().string();
    std::size_t removed = 0;
    std::error_code error;
    // A bare file name has an empty parent path, which cannot be listed, so the current folder
    // stands in for it.
    for (fs::directory_iterator entries(target.parent_path().empty() ? fs::path(".") : target.parent_path(), error), end;
         !error && entries != end; entries.increment(error)) {
        const fs::path& path = entries->path();
        if (is_staged_name_for(path.filename().string(), target_name) && remove_abandoned_staged_file(path)) ++removed;
    }
    return removed;
}

std::size_t remove_staged_leftovers_in(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
        const fs::path& path = entries->path();
        if (is_staged_name(path.filename().string()) && remove_abandoned_staged_file(path)) ++removed;
    }
    return removed;
}

std::size_t remove_staged_leftovers_below(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code error;
    // Links to folders are not entered, because follow_directory_symlink is not among the options.
    fs::recursive_directory_iterator entries(folder, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && entries != end; entries.increment(error)) {
        const fs::path& path = entries->path();
        if (is_staged_name(path.filename().string()) && remove_abandoned_staged_file(path)) ++removed;
    }
    return removed;
}

}  // namespace vantro::platform
