#include "core/preparation/workflow.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "infra/config/paths.h"
#include "platform/os_error.h"
#include "platform/text.h"
#include "products/package_paths.h"

namespace vantro::core::preparation {
namespace fs = std::filesystem;
namespace archive = infra::runtime::archive;

namespace {

constexpr std::string_view kWorkspaceFileName = "workspace.json";

bool can_examine(const fs::path& path) {
    std::error_code error;
    return fs::status(path, error).type() != fs::file_type::not_found && !error;
}

fs::file_type type_without_following(const fs::path& path, std::error_code& error) {
    return fs::symlink_status(path, error).type();
}

// The extension of the last component ("/" and "\" both separate), without
// its dot; a name that only begins with a dot has none.
std::string_view extension_of(std::string_view text) {
    auto separator = text.find_last_of("/\\");
    std::string_view name = separator == std::string_view::npos ? text : text.substr(separator + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// A nested folder that holds an entry of its own name would be removed
// over the copy of that entry once it is lifted into its parent, so it is
// first given a name nothing in it can have.
Result<fs::path> moved_aside_if_named_like_a_child(const fs::path& nested, const fs::path& destination) {
    if (nested.parent_path() != destination) return nested;
    std::error_code error;
    if (fs::symlink_status(nested / nested.filename(), error).type() == fs::file_type::not_found) return nested;
    std::string pattern = (destination / ".flatten-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail("failed to read workflow source dir: {}", platform::os_error_text(errno));
    const fs::path aside = fs::path(pattern) / nested.filename();
    fs::rename(nested, aside, error);
    if (error) return fail("failed to read workflow source dir: {}", platform::os_error_text(error));
    return aside;
}

Status flatten_entry(const fs::path& entry, const fs::path& target) {
    std::error_code error;
    const auto type = type_without_following(entry, error);
    if (error) return fail("failed to stat workflow source entry: {}", platform::os_error_text(error));
    if (type == fs::file_type::directory) {
        TRY(copy_dir_recursive(entry, target));
        fs::remove_all(entry, error);
        if (error) return fail("failed to remove nested workflow dir: {}", platform::os_error_text(error));
        return ok();
    }
    fs::copy_file(entry, target, fs::copy_options::overwrite_existing, error);
    if (error) return fail("failed to flatten workflow file: {}", platform::os_error_text(error));
    fs::remove(entry, error);
    if (error) return fail("failed to remove nested workflow file: {}", platform::os_error_text(error));
    return ok();
}

}  // namespace

Result<fs::path> workflow_dir(const infra::config::AppConfig& config, const products::WorkflowSpec& workflow) {
    const fs::path folder =
        TRY(products::workflow_install_folder(infra::config::resolve_data_root(config.runtime), workflow));
    return folder / kWorkspaceFileName;
}

Result<ArchiveFormat> archive_format_of(std::string_view text) {
    const std::string_view extension = extension_of(text.substr(0, text.find('?')));
    if (platform::equals_ignore_ascii_case(extension, "zip")) return ArchiveFormat::Zip;
    if (platform::equals_ignore_ascii_case(extension, "7z")) return ArchiveFormat::SevenZip;
    return fail("archiveFormatUnsupported");
}

fs::path part_file_path(const fs::path& target) {
    fs::path part = target;
    const std::string extension = target.extension().string();
    if (extension.size() <= 1) return part.replace_extension(".part");
    return part.replace_extension(extension + ".part");
}

std::string describe_zip_failure(const archive::ZipFailure& failure, std::string_view kind) {
    using archive::ZipStep;
    switch (failure.step) {
    case ZipStep::Open:
    case ZipStep::ReadArchive: return fmt::format("failed to open {} zip archive: {}", kind, failure.detail);
    case ZipStep::ReadEntry: return fmt::format("failed to read {} zip entry: {}", kind, failure.detail);
    case ZipStep::CreateDestination:
    case ZipStep::CreateDir: return fmt::format("failed to create {} archive dir: {}", kind, failure.detail);
    case ZipStep::CreateParent: return fmt::format("failed to create {} archive parent: {}", kind, failure.detail);
    case ZipStep::CreateFile: return fmt::format("failed to create {} archive file: {}", kind, failure.detail);
    case ZipStep::WriteEntry:
    case ZipStep::Link: return fmt::format("failed to extract {} archive entry: {}", kind, failure.detail);
    }
    return failure.detail;
}

Status extract_archive_file(const fs::path& archive_file, ArchiveFormat format, const fs::path& folder,
                            std::string_view kind) {
    if (format == ArchiveFormat::SevenZip) return archive::run_7zz(archive_file, folder);
    if (auto failure = archive::extract_zip_file(archive_file, folder)) return Error{describe_zip_failure(*failure, kind)};
    return ok();
}

Status normalize_workspace_json(const fs::path& target) {
    if (can_examine(target)) return ok();
    if (!target.has_parent_path()) return fail("failed to resolve workflow target directory");
    const fs::path folder = target.parent_path();
    auto found = find_workspace_json(folder);
    if (!found) return fail("workflow archive does not contain workspace.json");
    if (found->parent_path().lexically_normal() != folder.lexically_normal())
        TRY(flatten_nested_workflow_dir(found->parent_path(), folder));
    if (can_examine(target)) return ok();
    found = find_workspace_json(folder);
    if (!found) return fail("failed to normalize workflow archive layout");
    if (*found == target) return ok();
    std::error_code error;
    fs::copy_file(*found, target, fs::copy_options::overwrite_existing, error);
    if (error) return fail("failed to normalize workspace.json: {}", platform::os_error_text(error));
    return ok();
}

std::optional<fs::path> find_workspace_json(const fs::path& folder) {
    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
        const fs::path path = std::move(stack.back());
        stack.pop_back();
        std::error_code error;
        const auto type = type_without_following(path, error);
        if (error) continue;
        if (type == fs::file_type::regular && path.filename() == kWorkspaceFileName) return path;
        if (type != fs::file_type::directory) continue;
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
            stack.push_back(it->path());
    }
    return std::nullopt;
}

Status clear_directory(const fs::path& folder) {
    if (!can_examine(folder)) return ok();
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return fail("failed to read directory {}: {}", folder.string(), platform::os_error_text(error));
    // Listed first: removing while reading may skip entries.
    std::vector<fs::path> entries;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return fail("failed to read directory entry: {}", platform::os_error_text(error));
        entries.push_back(it->path());
    }
    if (error) return fail("failed to read directory entry: {}", platform::os_error_text(error));
    for (const auto& entry : entries) {
        // A link to a folder is removed as the link, never what it leads to.
        if (type_without_following(entry, error) == fs::file_type::directory) {
            fs::remove_all(entry, error);
            if (error) return fail("failed to remove dir {}: {}", entry.string(), platform::os_error_text(error));
            continue;
        }
        fs::remove(entry, error);
        if (error) return fail("failed to remove file {}: {}", entry.string(), platform::os_error_text(error));
    }
    return ok();
}

Status copy_dir_recursive(const fs::path& source, const fs::path& destination) {
    if (!can_examine(source)) return fail("source path does not exist: {}", source.string());
    std::error_code error;
    fs::create_directories(destination, error);
    if (error) return fail("failed to create destination dir: {}", platform::os_error_text(error));
    fs::directory_iterator it(source, error);
    if (error) return fail("failed to read source dir: {}", platform::os_error_text(error));
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return fail("failed to read source entry: {}", platform::os_error_text(error));
        const fs::path target = destination / it->path().filename();
        const auto type = type_without_following(it->path(), error);
        if (error) return fail("failed to stat source entry: {}", platform::os_error_text(error));
        if (type == fs::file_type::directory) {
            TRY(copy_dir_recursive(it->path(), target));
            continue;
        }
        fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, error);
        if (error) return fail("failed to copy source entry: {}", platform::os_error_text(error));
    }
    if (error) return fail("failed to read source entry: {}", platform::os_error_text(error));
    return ok();
}

Status flatten_nested_workflow_dir(const fs::path& nested_folder, const fs::path& destination) {
    const fs::path nested = TRY(moved_aside_if_named_like_a_child(nested_folder, destination));
    std::error_code error;
    fs::directory_iterator it(nested, error);
    if (error) return fail("failed to read workflow source dir: {}", platform::os_error_text(error));
    std::vector<fs::path> entries;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return fail("failed to read workflow source entry: {}", platform::os_error_text(error));
        entries.push_back(it->path());
    }
    if (error) return fail("failed to read workflow source entry: {}", platform::os_error_text(error));
    for (const auto& entry : entries) TRY(flatten_entry(entry, destination / entry.filename()));
    // The folder it was moved aside into goes with it.
    const fs::path removed = nested == nested_folder ? nested : nested.parent_path();
    fs::remove_all(removed, error);
    if (error) return fail("failed to remove nested workflow wrapper dir: {}", platform::os_error_text(error));
    return ok();
}

Status flatten_single_wrapper_dir(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return fail("failed to read custom node target dir: {}", platform::os_error_text(error));
    std::vector<fs::path> entries;
    for (fs::directory_iterator end; it != end && entries.size() < 2; it.increment(error)) {
        if (error) break;
        entries.push_back(it->path());
    }
    if (entries.size() != 1 || !fs::is_directory(entries.front(), error)) return ok();
    return flatten_nested_workflow_dir(entries.front(), folder);
}

}  // namespace vantro::core::preparation
