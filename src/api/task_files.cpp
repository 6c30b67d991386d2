// The task-file checks of the task commands: which paths a task form may use.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "api/tasks.h"
#include "platform/os_error.h"
#include "platform/path_from_text.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::api::tasks {
namespace fs = std::filesystem;

namespace {

// The text after the last dot of the final name, when that dot is not the
// name's first character ("archive.tar.gz" gives "gz", ".png" and "notes"
// give none, "name." gives the empty extension).
std::optional<std::string> extension_of(const fs::path& path) {
    const std::string name = path.filename().native();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string path_text(const fs::path& path) { return platform::to_utf8_lossy(path.native()); }

// No extensions: every file counts.
bool has_task_extension(const fs::path& path, const ExtensionSet& extensions) {
    if (extensions.empty()) return true;
    auto extension = extension_of(path);
    if (!extension || !platform::is_valid_utf8(*extension)) return false;
    return extensions.contains(platform::to_lower_ascii(*extension));
}

// A folder by its device and inode, whatever name it is reached under.
using FolderIdentity = std::pair<dev_t, ino_t>;
FolderIdentity identity_of(const struct stat& status) { return {status.st_dev, status.st_ino}; }

// Ascending by bytes; std::string compares its chars as unsigned bytes.
void sort_by_path(std::vector<TaskFileEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TaskFileEntry& left, const TaskFileEntry& right) { return left.path < right.path; });
}

}  // namespace

ExtensionSet extension_set(const std::optional<std::vector<std::string>>& file_ext) {
    ExtensionSet extensions;
    if (!file_ext) return extensions;
    for (const auto& entry : *file_ext) {
        std::string_view trimmed = platform::trim_white_space(entry);
        while (trimmed.starts_with('.')) trimmed.remove_prefix(1);
        if (trimmed.empty()) continue;
        extensions.insert(platform::to_lower_ascii(trimmed));
    }
    return extensions;
}

bool is_task_file(const fs::path& path, const ExtensionSet& extensions, std::optional<double> max_file_size) {
    std::error_code error;
    auto status = fs::status(path, error);
    if (error || !fs::is_regular_file(status)) return false;
    if (max_file_size) {
        auto size = fs::file_size(path, error);
        if (error || static_cast<double>(size) > *max_file_size) return false;
    }
    return has_task_extension(path, extensions);
}

std::optional<TaskFileEntry> task_file_entry(const fs::path& path) {
    std::error_code error;
    auto status = fs::status(path, error);
    if (error || !fs::is_regular_file(status)) return std::nullopt;
    auto size = fs::file_size(path, error);
    if (error) return std::nullopt;
    return TaskFileEntry{path_text(path), static_cast<std::uint64_t>(size)};
}

Result<std::vector<TaskFileEntry>> validate_task_files(ValidateTaskFilesPayload payload) {
    ExtensionSet extensions = extension_set(payload.file_ext);
    std::vector<TaskFileEntry> entries;
    for (const auto& sent : payload.paths) {
        // A text that names no file (one holding a NUL) is left out like any other.
        auto usable = platform::path_from_text(sent);
        if (!usable) continue;
        const fs::path& path = *usable;
        if (!is_task_file(path, extensions, payload.max_file_size)) continue;
        auto entry = task_file_entry(path);
        if (!entry) continue;
        entry->path = sent;  // exactly as the page sent it
        entries.push_back(std::move(*entry));
    }
    sort_by_path(entries);
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const TaskFileEntry& left, const TaskFileEntry& right) {
                                  return left.path == right.path;
                              }),
                  entries.end());
    return entries;
}

Result<std::vector<TaskFileEntry>> scan_task_files_in_directory(ScanTaskFilesInDirectoryPayload payload) {
    constexpr std::string_view kNotAFolder = "所选路径不是文件夹";
    ExtensionSet extensions = extension_set(payload.file_ext);
    const fs::path root = TRY(platform::path_from_text(payload.directory_path, kNotAFolder));
    struct stat root_status {};
    if (::stat(root.c_str(), &root_status) != 0 || !S_ISDIR(root_status.st_mode)) return Error{std::string(kNotAFolder)};

    // Links are never followed, so the tree has no cycle; a folder met twice
    // all the same (a bind mount of a folder inside itself) is listed once.
    std::set<FolderIdentity> listed{identity_of(root_status)};
    std::vector<TaskFileEntry> entries;
    std::vector<fs::path> folders{root};
    std::error_code error;
    while (!folders.empty()) {
        fs::path folder = std::move(folders.back());
        folders.pop_back();
        fs::directory_iterator listing(folder, error);
        if (error) return fail("{}", platform::os_error_text(error));
        for (; listing != fs::directory_iterator(); listing.increment(error)) {
            const fs::path& path = listing->path();
            // The entry's own type and size in one call, links not followed:
            // a link is skipped whatever it points to.
            struct stat status {};
            if (::lstat(path.c_str(), &status) != 0) {
                if (errno == ENOENT) continue;  // removed while the folder was listed
                return fail("{}", platform::os_error_text(errno));
            }
            if (S_ISDIR(status.st_mode)) {
                if (listed.insert(identity_of(status)).second) folders.push_back(path);
                continue;
            }
            if (!S_ISREG(status.st_mode)) continue;
            const auto size = static_cast<std::uint64_t>(status.st_size);
            if (payload.max_file_size && static_cast<double>(size) > *payload.max_file_size) continue;
            if (!has_task_extension(path, extensions)) continue;
            entries.push_back(TaskFileEntry{path_text(path), size});
        }
        // A failed step of the listing ends it as if it were complete.
        if (error) return fail("{}", platform::os_error_text(error));
    }
    sort_by_path(entries);
    return entries;
}

}  // namespace vantro::api::tasks
