/*
 * Installs a workflow as a workspace.json file in its own folder, trying the sources in order
 * until one succeeds. A plain file is written to a `.part` beside the target and renamed; an
 * archive is unpacked in a staging folder next to the workflow folder, flattened until
 * workspace.json lies at its top, and then renamed over the emptied folder. Both moves, and the
 * clearing after a failure, check for the target under the install move lock, so a workflow
 * already there is kept. The set of staging folders in use is shared by the whole process under
 * that same lock. The directory helpers in the first half also serve as functions of their own.
 */
#include "core/preparation/workflow.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "core/preparation/sources.h"
#include "infra/config/paths.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "products/package_paths.h"

namespace vantro::core::preparation {
namespace fs = std::filesystem;
namespace archive = infra::runtime::archive;

namespace {

constexpr std::string_view kWorkspaceFileName = "workspace.json";

// Follows links, so a link that leads nowhere counts as absent. A path whose status cannot be read
// gives false too, which means false is not proof that the name is free.
bool can_examine(const fs::path& path) {
    std::error_code error;
    return fs::status(path, error).type() != fs::file_type::not_found && !error;
}

// A link is reported as a link even when it leads to a folder, which keeps the recursive walks and
// removals here from descending through it.
fs::file_type type_without_following(const fs::path& path, std::error_code& error) {
    return fs::symlink_status(path, error).type();
}

// The extension of the last component ("/" and "\" both separate), without
// its dot; a name that only begins with a dot has none.
std::string_view extension_of(std::string_view text) {
    auto separator = text.find_last_of("/\\");
    std::string_view name = separator == std::string_view::npos ? text : text.substr(separator + 1);
    auto dot = name.rfind('.');
    // "a/.zip" gives no extension because the dot opens the name, while "a/flow.tar.gz" gives
    // "gz", the part after the last dot.
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// A nested folder that holds an entry of its own name would be removed
// over the copy of that entry once it is lifted into its parent, so it is
// first given a name nothing in it can have.
Result<fs::path> moved_aside_if_named_like_a_child(const fs::path& nested, const fs::path& destination) {
    // Only a direct child of the destination can occupy the very path to which its own same-named
    // entry would be lifted.
    if (nested.parent_path() != destination) return nested;
    std::error_code error;
    if (fs::symlink_status(nested / nested.filename(), error).type() == fs::file_type::not_found) return nested;
    // For "content/pack" holding "pack/pack", the outer folder becomes
    // "content/.flatten-abc123/pack", which frees "content/pack" for the inner one. The temporary
    // folder lies in the destination, so the rename stays within one parent tree.
    std::string pattern = (destination / ".flatten-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail("failed to read workflow source dir: {}", platform::os_error_text(errno));
    const fs::path aside = fs::path(pattern) / nested.filename();
    fs::rename(nested, aside, error);
    if (error) return fail("failed to read workflow source dir: {}", platform::os_error_text(error));
    return aside;
}

// Copies first and deletes the original afterwards, so a failed copy leaves the original in place.
// Unlike a rename, the copy can merge a folder into one that already exists at the target.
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

// Despite the name, the result is the path of the workspace.json file; callers take its
// parent_path() to get the folder.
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
    // An extension of one character is a lone dot, so "flow" and "flow." both become "flow.part".
    // With a real extension the suffix is added to it: "workspace.json" becomes
    // "workspace.json.part".
    if (extension.size() <= 1) return part.replace_extension(".part");
    return part.replace_extension(extension + ".part");
}

// `kind` names the item in the text, so "workflow" gives "failed to open workflow zip archive:
// ...". A step that matches no case falls through to the bare detail.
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

// The two formats word their errors differently: a 7z failure is passed on as run_7zz returns it
// and `kind` plays no part, while a zip failure is rephrased with it. For zip, an empty result
// means success.
Status extract_archive_file(const fs::path& archive_file, ArchiveFormat format, const fs::path& folder,
                            std::string_view kind) {
    if (format == ArchiveFormat::SevenZip) return archive::run_7zz(archive_file, folder);
    if (auto failure = archive::extract_zip_file(archive_file, folder)) return Error{describe_zip_failure(*failure, kind)};
    return ok();
}

// Makes sure that `target` exists, given an unpacked tree in its parent folder. A target already
// present ends the work at once, so calling this again on a finished tree changes nothing.
Status normalize_workspace_json(const fs::path& target) {
    if (can_examine(target)) return ok();
    if (!target.has_parent_path()) return fail("failed to resolve workflow target directory");
    const fs::path folder = target.parent_path();
    auto found = find_workspace_json(folder);
    if (!found) return fail("workflow archive does not contain workspace.json");
    // With "content/pack/workspace.json" the entries of "pack" are lifted into "content". With
    // "content/a/b/workspace.json" those of "b" are lifted and "a" itself remains. Both paths are
    // normalised so that spelling differences do not pass for nesting.
    if (found->parent_path().lexically_normal() != folder.lexically_normal())
        TRY(flatten_nested_workflow_dir(found->parent_path(), folder));
    if (can_examine(target)) return ok();
    // The earlier path may be gone after flattening, so the search is repeated. The copy below
    // matters when the target bears a file name other than workspace.json; the found file then
    // stays beside it.
    found = find_workspace_json(folder);
    if (!found) return fail("failed to normalize workflow archive layout");
    if (*found == target) return ok();
    std::error_code error;
    fs::copy_file(*found, target, fs::copy_options::overwrite_existing, error);
    if (error) return fail("failed to normalize workspace.json: {}", platform::os_error_text(error));
    return ok();
}

// Walks the tree with an explicit stack instead of recursion and returns the first regular file of
// that name. The last entry pushed is visited first, so with several matches the choice depends on
// the order in which the directory is read, not on depth.
std::optional<fs::path> find_workspace_json(const fs::path& folder) {
    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
        const fs::path path = std::move(stack.back());
        stack.pop_back();
        std::error_code error;
        const auto type = type_without_following(path, error);
        // An entry that cannot be examined is skipped rather than ending the search, so a partly
        // unreadable tree can still give a result.
        if (error) continue;
        if (type == fs::file_type::regular && path.filename() == kWorkspaceFileName) return path;
        if (type != fs::file_type::directory) continue;
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
            stack.push_back(it->path());
    }
    return std::nullopt;
}

// Empties the folder but keeps the folder itself; a folder that is absent counts as already empty.
// The first removal that fails ends the call, with earlier entries already gone.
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
    // A failed increment turns the iterator into the end iterator, so the loop stops before its
    // own check runs and the error shows up here.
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

// Merges into the destination: files of the same name are overwritten and others there are kept. A
// failure part way leaves what was copied so far, so cleaning up is the caller's task.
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
    // Without this check a directory read that broke off would pass for a complete copy, because a
    // failed increment also ends the loop.
    if (error) return fail("failed to read source entry: {}", platform::os_error_text(error));
    return ok();
}

// Lifts the contents of `nested_folder` into `destination` and then removes the emptied folder.
// Intermediate folders between the two are not removed.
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
    // Works from the finished list because each step deletes its entry from the folder that was
    // being read.
    for (const auto& entry : entries) TRY(flatten_entry(entry, destination / entry.filename()));
    // The folder it was moved aside into goes with it.
    const fs::path removed = nested == nested_folder ? nested : nested.parent_path();
    fs::remove_all(removed, error);
    if (error) return fail("failed to remove nested workflow wrapper dir: {}", platform::os_error_text(error));
    return ok();
}

// Unwraps a folder whose sole entry is another folder, as in "node/repo-main/..." becoming
// "node/...". An empty folder, a single file or several entries are left as they are, and that
// counts as success.
Status flatten_single_wrapper_dir(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return fail("failed to read custom node target dir: {}", platform::os_error_text(error));
    std::vector<fs::path> entries;
    // Two entries are enough to rule out a single wrapper, so reading stops there.
    for (fs::directory_iterator end; it != end && entries.size() < 2; it.increment(error)) {
        if (error) break;
        entries.push_back(it->path());
    }
    if (entries.size() != 1 || !fs::is_directory(entries.front(), error)) return ok();
    return flatten_nested_workflow_dir(entries.front(), folder);
}

namespace {

constexpr std::string_view kItemKind = "workflow";

// Archives that cannot be extracted here; written as the workflow file they
// would install a workflow nobody can read.
constexpr std::array<std::string_view, 7> kUnsupportedArchiveExtensions = {"tar", "gz", "tgz", "bz2", "xz", "rar", "zst"};

// An archive to extract, or none for the workflow file itself.
Result<std::optional<ArchiveFormat>> archive_of_source(std::string_view name) {
    // There are three outcomes: "flow.zip" gives Zip, "flow.tar.gz" fails because of "gz", and
    // "flow.json" or a name without an extension gives none and is installed as the workflow file
    // itself.
    if (auto format = archive_format_of(name)) return std::optional<ArchiveFormat>(*format);
    const std::string_view extension = extension_of(name.substr(0, name.find('?')));
    for (auto unsupported : kUnsupportedArchiveExtensions) {
        if (platform::equals_ignore_ascii_case(extension, unsupported)) return fail("archiveFormatUnsupported");
    }
    return std::optional<ArchiveFormat>{};
}

// Staging folders of the process still in use, so that clearing the
// leftovers of a crash never removes the staging of a run that shares the
// workflow folder. Guarded by the install move lock.
std::set<fs::path>& live_staging_folders() {
    // A function-local static, so one set serves all runs in the process. The reference is handed
    // out without locking; callers take the install move lock first.
    static std::set<fs::path> folders;
    return folders;
}

// The folder name is part of the prefix, so clearing leftovers of "flow" looks for
// ".flow.staging-" and does not match ".flow2.staging-abc123" of a neighbour.
std::string staging_prefix(const fs::path& workflow_folder) { return "." + workflow_folder.filename().string() + ".staging-"; }

// A fresh folder beside the workflow folder (so the move into place is a
// rename on one file system), removed with all it holds when it goes.
class WorkflowStagingFolder {
public:
    static Result<WorkflowStagingFolder> beside(const fs::path& workflow_folder) {
        std::string pattern = (workflow_folder.parent_path() / (staging_prefix(workflow_folder) + "XXXXXX")).string();
        // Creation and registration happen under one lock. Otherwise clear_leftovers in another
        // run could find the new folder before it is listed as live and remove it.
        std::lock_guard lock(install_move_lock());
        if (::mkdtemp(pattern.data()) == nullptr)
            return fail("failed to create workflow archive dir: {}", platform::os_error_text(errno));
        live_staging_folders().insert(pattern);
        return WorkflowStagingFolder(pattern);
    }
    // The moved-from path is cleared explicitly because its destructor still runs, and an empty
    // path is what tells it that it owns nothing.
    WorkflowStagingFolder(WorkflowStagingFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    WorkflowStagingFolder(const WorkflowStagingFolder&) = delete;
    // Takes the install move lock, which is not recursive, so an object of this class must not be
    // destroyed by a thread that holds that lock.
    ~WorkflowStagingFolder() {
        if (path_.empty()) return;
        {
            std::lock_guard lock(install_move_lock());
            live_staging_folders().erase(path_);
        }
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    explicit WorkflowStagingFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// What a crash left: the plain file's `.part` and staging folders nobody
// uses. Neither ever counts as installed.
void clear_leftovers(const fs::path& target) {
    // Must run before this run creates its own `.part`, since that file is removed without any
    // test for use. The staging folders of other runs are protected by the live set.
    const fs::path folder = target.parent_path();
    platform::remove_regular_file(part_file_path(target));
    const std::string prefix = staging_prefix(folder);
    std::vector<fs::path> stale;
    // Held until the removals are done, so no staging folder can be created or registered between
    // the test against the live set and the deletion.
    std::lock_guard lock(install_move_lock());
    std::error_code error;
    for (fs::directory_iterator it(folder.parent_path(), error), end; !error && it != end; it.increment(error)) {
        if (!it->path().filename().string().starts_with(prefix)) continue;
        if (type_without_following(it->path(), error) != fs::file_type::directory) continue;
        // The comparison is by path as written. It works because a registered path and a listed
        // one are both built from the parent_path() of the workflow folder.
        if (!live_staging_folders().contains(it->path())) stale.push_back(it->path());
    }
    for (const auto& path : stale) fs::remove_all(path, error);
}

// A workflow that another product sharing the folder installed meanwhile
// stays as it is; ours is dropped.
Status move_file_into_place(const fs::path& part, const fs::path& target) {
    // The check and the rename share one lock; if two runs finish together, the first installs its
    // file and the second finds the target and drops its part.
    std::lock_guard lock(install_move_lock());
    if (can_examine(target)) {
        platform::remove_regular_file(part);
        return ok();
    }
    if (auto moved = platform::replace_file(part, target); !moved)
        return fail("failed to finalize workflow target: {}", moved.message());
    return ok();
}

// The normalised tree takes the place of the (emptied) workflow folder in
// one rename, so a reader sees no workflow or the whole of it.
Status move_tree_into_place(const fs::path& tree, const fs::path& target) {
    // `tree` must already be normalised, because after the rename its top level is the workflow
    // folder.
    const fs::path folder = target.parent_path();
    std::lock_guard lock(install_move_lock());
    // Our tree is not deleted here; it stays in the staging folder and goes when that object is
    // destroyed.
    if (can_examine(target)) return ok();
    // A rename can replace an existing directory only if that directory is empty, so anything left
    // in the folder has to go first.
    TRY(clear_directory(folder));
    std::error_code error;
    fs::rename(tree, folder, error);
    if (error) return fail("failed to finalize workflow target: {}", platform::os_error_text(error));
    return ok();
}

// The order matters: the layout is put right while still in staging, so a bad archive fails before
// the workflow folder is touched.
Status install_archive(const fs::path& archive_file, ArchiveFormat format, const WorkflowStagingFolder& staging,
                       const fs::path& target) {
    // A subfolder of its own keeps a downloaded archive, which lies directly in the staging
    // folder, out of the tree that is moved. It also leaves the staging folder in place for its
    // destructor.
    const fs::path tree = staging.path() / "content";
    TRY(extract_archive_file(archive_file, format, tree, kItemKind));
    TRY(normalize_workspace_json(tree / target.filename()));
    return move_tree_into_place(tree, target);
}

Status install_direct(const RunContext& run, const products::WorkflowSpec& workflow, const DownloadSource& source,
                      const fs::path& target) {
    // The format is judged from the address before anything is fetched, so an unsupported archive
    // costs no download.
    const auto format = TRY(archive_of_source(trimmed_value(source)));
    if (!format) {
        const fs::path part = part_file_path(target);
        auto downloaded = download_source(source, DownloadTarget{part, workflow.id}, run.reporter(workflow.id),
                                          AddressRule::SecureCode, run.stop);
        if (!downloaded) {
            platform::remove_regular_file(part);
            return downloaded;
        }
        return move_file_into_place(part, target);
    }
    // From here on each early return, a failed download included, destroys `staging` and with it
    // the archive and whatever was unpacked.
    auto staging = TRY(WorkflowStagingFolder::beside(target.parent_path()));
    const fs::path archive_file = staging.path() / (*format == ArchiveFormat::Zip ? "archive.zip" : "archive.7z");
    TRY(download_source(source, DownloadTarget{archive_file, workflow.id}, run.reporter(workflow.id),
                        AddressRule::SecureCode, run.stop));
    return install_archive(archive_file, *format, staging, target);
}

// The local file is copied into the `.part` beside the target, created anew
// without following a link planted there.
Status copy_into_part(const fs::path& source, const fs::path& part) {
    // O_EXCL below refuses an existing name, so an old part has to be removed first. If this
    // function fails after creating the file, a partial copy remains for the caller to delete.
    platform::remove_regular_file(part);
    platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return fail("failed to read local workflow source: {}", platform::os_error_text(errno));
    platform::UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) return fail("failed to create workflow target: {}", platform::os_error_text(errno));
    std::array<char, 64 * 1024> buffer;
    while (true) {
        ssize_t count = ::read(in.get(), buffer.data(), buffer.size());
        // A read interrupted by a signal has transferred nothing and is simply repeated; a count
        // of zero is the end of the file.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return fail("failed to read local workflow source: {}", platform::os_error_text(errno));
        if (count == 0) break;
        if (auto written = platform::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(count)));
            !written)
            return fail("failed to write workflow target: {}", written.message());
    }
    // Closed by hand because a write error may surface only at close, and the destructor could not
    // report it. release() gives up ownership first, so the descriptor is not closed twice.
    if (::close(out.release()) != 0) return fail("failed to write workflow target: {}", platform::os_error_text(errno));
    return ok();
}

Status install_local_file(const RunContext& run, const products::WorkflowSpec& workflow, const DownloadSource& source,
                          const fs::path& target) {
    // By its trimmed value, as every other source is judged.
    DownloadSource trimmed_source = source;
    trimmed_source.value = trimmed_value(source);
    auto path = products::local_source_path(infra::config::app_root(), trimmed_source);
    if (!path) return fail("failed to read local workflow source: {}", path.message());
    std::error_code error;
    // Besides giving the size for the report, this rejects a missing file or a folder before any
    // staging or part file is created.
    const auto size = fs::file_size(*path, error);
    if (error) return fail("failed to read local workflow source: {}", platform::os_error_text(error));
    // There is nothing to download, so the whole size is reported at once as done, before the copy
    // or extraction starts. A failure from the reporter ends the install here.
    TRY(run.reporter(workflow.id)(size, size));
    if (const auto format = TRY(archive_of_source(platform::to_lower_ascii(path->string())))) {
        auto staging = TRY(WorkflowStagingFolder::beside(target.parent_path()));
        // The archive is read where it lies; only the extracted tree goes into staging, so
        // removing the staging folder does not touch the source.
        return install_archive(*path, *format, staging, target);
    }
    const fs::path part = part_file_path(target);
    if (auto copied = copy_into_part(*path, part); !copied) {
        platform::remove_regular_file(part);
        return copied;
    }
    return move_file_into_place(part, target);
}

// An unknown type is an ordinary failure of this one source: install_workflow records it and goes
// on to the next.
Status install_workflow_from(const RunContext& run, const products::WorkflowSpec& workflow, const DownloadSource& source,
                    const fs::path& target) {
    if (source.type == "direct") return install_direct(run, workflow, source, target);
    if (source.type == "local_file") return install_local_file(run, workflow, source, target);
    return fail("unsupported workflow source type: {}", source.type);
}

// After a failed step the workflow folder holds nothing that could pass for
// an installed workflow; one that another product installed meanwhile stays.
void empty_after_failure(const fs::path& target) {
    // The test and the clearing share the lock, so a workflow moved in by another run cannot
    // arrive between them and be deleted. A failure to clear is ignored, which leaves the caller's
    // original error as the one reported.
    std::lock_guard lock(install_move_lock());
    if (can_examine(target)) return;
    (void)clear_directory(target.parent_path());
}

std::string joined(const std::vector<std::string>& entries) {
    std::string text;
    for (const auto& entry : entries) {
        if (!text.empty()) text += " | ";
        text += entry;
    }
    return text;
}

}  // namespace

// Success means that a workflow stands at the target, not that this run's copy was used: the moves
// keep one that is already there. To replace a workflow, its old file must be gone beforehand.
Status install_workflow(const RunContext& run, const products::WorkflowSpec& workflow) {
    const fs::path target = TRY(workflow_dir(run.config(), workflow));
    if (!target.has_parent_path()) return fail("failed to resolve workflow target directory");
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return fail("failed to create workflow target dir: {}", platform::os_error_text(error));
    clear_leftovers(target);

    std::vector<std::string> entries;
    for (const auto& source : in_source_order(workflow.sources)) {
        if (auto stopped = run.ensure_not_canceled(); !stopped) {
            empty_after_failure(target);
            return stopped;
        }
        const std::string value = trimmed_value(source);
        // A blank source is passed over without an entry, so a list of blanks alone ends in "no
        // usable sources configured".
        if (value.empty()) continue;
        auto installed = install_workflow_from(run, workflow, source, target);
        if (installed) return ok();
        // A cancel (or the exit) ends the step: no next source.
        if (is_cancel(installed.error()) || run.stop.stop_requested()) {
            empty_after_failure(target);
            auto stopped = run.ensure_not_canceled();
            // The run's own cancel error is preferred; if the run does not count as canceled, the
            // error of the source is returned instead.
            return stopped ? std::move(installed).error() : std::move(stopped).error();
        }
        // Two failed sources are reported together as "[first] reason | [second] reason", so the
        // final error shows what went wrong with each source tried.
        entries.push_back(fmt::format("[{}] {}", value, installed.message()));
    }
    empty_after_failure(target);
    return fail("failed to install workflow: {}", entries.empty() ? "no usable sources configured" : joined(entries));
}

}  // namespace vantro::core::preparation
