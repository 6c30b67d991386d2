// The task-file checks of the task commands: which paths a task form may use.
#include <algorithm>
#include <system_error>

#include "api/tasks.h"
#include "platform/os_error.h"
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
    if (extensions.empty()) return true;
    auto extension = extension_of(path);
    if (!extension || !platform::is_valid_utf8(*extension)) return false;
    return extensions.contains(platform::to_lower_ascii(*extension));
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
        fs::path path(sent);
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
    ExtensionSet extensions = extension_set(payload.file_ext);
    const fs::path root(payload.directory_path);
    std::error_code error;
    if (!fs::is_directory(fs::status(root, error)) || error) return fail("所选路径不是文件夹");

    std::vector<TaskFileEntry> entries;
    std::vector<fs::path> folders{root};
    while (!folders.empty()) {
        fs::path folder = std::move(folders.back());
        folders.pop_back();
        fs::directory_iterator listing(folder, error);
        if (error) return fail("{}", platform::os_error_text(error));
        for (; listing != fs::directory_iterator(); listing.increment(error)) {
            const fs::directory_entry& entry = *listing;
            // The entry's own type, links not followed: a link is skipped
            // whatever it points to, so the walk stays inside the tree.
            auto type = entry.symlink_status(error).type();
            if (error) return fail("{}", platform::os_error_text(error));
            if (type == fs::file_type::symlink) continue;
            if (type == fs::file_type::directory) {
                folders.push_back(entry.path());
                continue;
            }
            if (!is_task_file(entry.path(), extensions, payload.max_file_size)) continue;
            if (auto found = task_file_entry(entry.path())) entries.push_back(std::move(*found));
        }
        // A failed step of the listing ends it as if it were complete.
        if (error) return fail("{}", platform::os_error_text(error));
    }
    sort_by_path(entries);
    return entries;
}

}  // namespace vantro::api::tasks
