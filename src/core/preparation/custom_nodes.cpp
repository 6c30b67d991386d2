/*
 * Tells which custom nodes are missing from the runtime and installs the requested ones. A node's
 * sources are tried in turn; each attempt fetches into a staging folder of its own, and only a
 * complete tree is renamed into `custom_nodes`, after which the node's Python requirements are
 * installed. An ordinary failure is noted and the next source tried, while a cancel or the
 * application's exit ends the whole run at once. Two locks are shared across runs in the process:
 * one guards the list of staging folders in use, so that cleaning up spares them, the other the
 * moves and removals in `custom_nodes`.
 */
#include "core/preparation/custom_nodes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/ranges.h>

#include "core/preparation/sources.h"
#include "core/preparation/workflow.h"
#include "infra/config/paths.h"
#include "infra/http/http_client.h"
#include "infra/runtime/archive.h"
#include "infra/runtime/python_deps.h"
#include "platform/child_process.h"
#include "platform/contained_path.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/random_id.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "products/package_paths.h"

namespace vantro::core::preparation {
namespace fs = std::filesystem;
namespace archive = infra::runtime::archive;

namespace {

fs::path custom_nodes_root(const fs::path& runtime_root) { return runtime_root / "comfyui" / "custom_nodes"; }

// Beside `custom_nodes` (so a rename moves a tree in at once, on the same
// file system) and outside it, because the server imports whatever folder
// lies in `custom_nodes`, finished or not.
fs::path staging_root(const fs::path& runtime_root) { return runtime_root / "comfyui" / kCustomNodeStagingFolder; }

// A folder name is one plain component: anything else could name a place
// outside `custom_nodes` or a folder shared with another node.
Status check_folder_name(const products::CustomNodeDependency& node) {
    // Has to pass before a path is made from the name, because the folder at that path may later
    // be replaced or removed. "my-node" passes; "..", "a/b" and an empty name do not.
    const std::string_view name = products::custom_node_folder_name(node);
    const bool plain = !name.empty() && name != "." && name != ".." &&
                       name.find_first_of("/\\") == std::string_view::npos &&
                       platform::check_relative_path_text(name).has_value();
    if (!plain) return fail("custom node {} has an invalid folder name: {}", node.id, name);
    return ok();
}

// A value of nothing but white space counts as no source.
bool is_usable(const DownloadSource& source) { return !trimmed_value(source).empty(); }

// Local sources name their file or folder by the trimmed value, as every
// other source names its address.
Result<fs::path> local_path_of(const DownloadSource& source) {
    // Works on a copy, since the source belongs to the product's description and its untrimmed
    // value must stay as it is.
    DownloadSource trimmed = source;
    trimmed.value = trimmed_value(source);
    return products::local_source_path(infra::config::app_root(), trimmed);
}

// The folders being built right now, in this process: everything else in
// the staging folder was left by a run that ended without cleaning up.
struct LiveStaging {
    // Guards `folders`, and is also held while a folder is created and while leftovers are swept.
    std::mutex mutex;
    std::set<fs::path> folders;
};
LiveStaging& live_staging() {
    // One list for the whole process, made on first use.
    static LiveStaging live;
    return live;
}

void clear_staging_leftovers(const fs::path& root) {
    auto& live = live_staging();
    // Held for the whole sweep. `create` makes a folder and lists it under the same lock, so the
    // sweep cannot meet a new folder that is not listed yet.
    std::lock_guard lock(live.mutex);
    std::error_code error;
    // When the staging folder does not exist yet, the error code is set and the loop has nothing
    // to visit.
    for (const auto& entry : fs::directory_iterator(root, error)) {
        // Compared as path text: entries are `root` with the name appended, just as `create`
        // builds them. Both must be given `root` in the same spelling, or a folder in use would
        // not be recognised.
        if (live.folders.contains(entry.path())) continue;
        // A leftover that cannot be removed does not stop the install; new folders have random
        // names and the next sweep tries again.
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

// One attempt at one source: `tree()` is built here and renamed into place
// when whole; the folder goes, with whatever it holds, when the attempt ends.
class StagingFolder {
public:
    static Result<StagingFolder> create(const fs::path& root, std::string_view folder_name) {
        std::error_code error;
        fs::create_directories(root, error);
        if (error) return fail("failed to create custom node staging dir: {}", platform::os_error_text(error));
        auto& live = live_staging();
        // Taken before the folder exists and held until it is listed, which closes the gap in
        // which a sweep could delete it.
        std::lock_guard lock(live.mutex);
        for (int attempt = 0;; ++attempt) {
            const auto suffix = TRY(platform::random_hex(8));
            fs::path path = root / fmt::format("{}-{}", folder_name, suffix);
            // `mkdir` fails when the name is taken, where `create_directories` would accept the
            // existing folder and two attempts could share it.
            if (::mkdir(path.c_str(), 0755) == 0) {
                live.folders.insert(path);
                return StagingFolder(std::move(path));
            }
            // Just a taken name is worth another random suffix, for at most nine tries in all (0
            // to 8); another error, such as a full disk, is reported at once.
            if (errno != EEXIST || attempt == 8)
                return fail("failed to create custom node staging dir: {}", platform::os_error_text(errno));
        }
    }

    // The source's path is cleared explicitly, because a moved-from path has no promised content
    // and its destructor must not delete the folder that now belongs to the new object.
    StagingFolder(StagingFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    StagingFolder(const StagingFolder&) = delete;
    // No assignment: it would have to dispose of the folder already held.
    StagingFolder& operator=(const StagingFolder&) = delete;
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        // Removed first and taken off the list afterwards, so a sweep in another thread leaves the
        // folder alone while it is being deleted. The lock is not held during the deletion, which
        // can take long.
        fs::remove_all(path_, ignored);
        auto& live = live_staging();
        std::lock_guard lock(live.mutex);
        live.folders.erase(path_);
    }

    // The node's files, as they will lie in its folder.
    fs::path tree() const { return path_ / "node"; }
    // A downloaded archive, named so that its format shows.
    fs::path archive_file(ArchiveFormat format) const {
        // The archive lies beside the tree, not in it, so it is not moved into `custom_nodes` with
        // the node.
        return path_ / (format == ArchiveFormat::Zip ? "source.zip" : "source.7z");
    }
    // Where the folder that the new tree replaces waits to be removed.
    fs::path replaced() const { return path_ / "replaced"; }

private:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

bool entry_exists(const fs::path& path) {
    std::error_code error;
    // Does not follow links, so a dangling link counts as present and is set aside like a folder.
    // An entry that cannot be examined counts as present too, and the rename then reports the
    // error.
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// Swaps the finished tree in for whatever the folder held: the old content
// is set aside first and put back when the new tree cannot be moved in.
Status move_into_place(const StagingFolder& staging, const fs::path& target) {
    // Between the two renames the target does not exist; the lock keeps other moves and removals
    // out of that moment.
    std::lock_guard lock(install_move_lock());
    std::error_code error;
    const bool replacing = entry_exists(target);
    if (replacing) {
        // The old content now lies in the staging folder and is deleted with it once the attempt
        // ends, after this lock is released. If this rename fails, nothing has moved.
        fs::rename(target, staging.replaced(), error);
        if (error) return fail("failed to clear existing custom node folder: {}", platform::os_error_text(error));
    }
    fs::rename(staging.tree(), target, error);
    if (!error) return ok();
    const std::string text = platform::os_error_text(error);
    if (replacing) {
        // An error code of its own: the caller is told why the new tree could not be moved in, not
        // how putting the old one back went.
        std::error_code ignored;
        fs::rename(staging.replaced(), target, ignored);
    }
    return fail("failed to move custom node into place: {}", text);
}

void remove_node_folder(const fs::path& target) {
    std::lock_guard lock(install_move_lock());
    std::error_code ignored;
    // A folder that does not exist is no error here.
    fs::remove_all(target, ignored);
}

// A stop ends the run, whatever source is being tried: the cancel, and the
// application's exit.
bool ends_run(const Error& error) { return is_cancel(error) || error.message == kApplicationExiting; }

Error stop_text(const RunContext& run) {
    // Turns a stopped child into an error even when the cancel check itself reports nothing, so a
    // stop cannot pass for success.
    if (auto status = run.ensure_not_canceled(); !status) return std::move(status).error();
    return Error{std::string(kPreparationCanceled)};
}

// --- git ---------------------------------------------------------------------

// The first executable file named `name` in the folders of a PATH value.
// Empty entries (the working folder) are not searched.
std::optional<fs::path> find_in_search_path(std::string_view search_path, std::string_view name) {
    std::size_t start = 0;
    // With `<=` an empty value or a trailing colon gives one more empty entry, which is skipped.
    // "/usr/bin:/bin" is read as 0 to 8 and 9 to 13; then `start` is 14 and the loop ends.
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string_view::npos) end = search_path.size();
        const std::string_view folder = search_path.substr(start, end - start);
        // Relative entries are skipped as well, since they would depend on the working folder.
        if (!folder.empty() && folder.front() == '/') {
            fs::path candidate = fs::path(std::string(folder)) / std::string(name);
            // A folder can carry the execute permission too, so being a regular file is checked
            // besides it.
            if (platform::is_regular_file_at(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

struct GitTool {
    // Empty when no git was found. That is no error until a git source is tried; the other kinds
    // of source work without it.
    std::optional<fs::path> program;
};

// Where a repository address may lead: the same rule as every download of
// code. A remote address must name its scheme; anything else is a local
// repository, which like every local source lies below the application root.
struct GitOrigin {
    std::string argument;  // what git is given
    // Pairs of "-c" and a setting, which git accepts before its subcommand.
    std::vector<std::string> protocol_config;
};

Result<GitOrigin> git_origin(const DownloadSource& source) {
    const std::string value = trimmed_value(source);
    if (const auto separator = value.find("://"); separator != std::string::npos) {
        const std::string scheme = platform::to_lower_ascii(value.substr(0, separator));
        if (scheme != "https" && scheme != "http") return fail("https is required for {}", value);
        TRY(infra::http::check_download_address(value));
        const bool plain_http = scheme == "http";
        // Only the checked scheme may be used, redirects included; plain http
        // (loopback only) follows no redirect, which could lead anywhere.
        std::vector<std::string> config = {"-c", "protocol.allow=never"};
        if (plain_http) config.insert(config.end(), {"-c", "protocol.http.allow=always", "-c", "http.followRedirects=false"});
        else config.insert(config.end(), {"-c", "protocol.https.allow=always"});
        return GitOrigin{value, std::move(config)};
    }
    // "host:path" is git's ssh form, "ext::" and the like its helper forms.
    const auto colon = value.find(':');
    // A colon before the first slash, or without a slash, marks the remote forms:
    // "git@host:team/repo" has its colon at 8 and its slash at 13 and is refused. "nodes/a:b" has
    // the slash first and is a local path.
    if (colon != std::string::npos && value.find('/') > colon) return fail("https is required for {}", value);
    fs::path path = TRY(local_path_of(source));
    // Every transport is switched off and then the file one allowed, so a local repository cannot
    // lead git to the network.
    return GitOrigin{path.string(), {"-c", "protocol.allow=never", "-c", "protocol.file.allow=always"}};
}

// The ref is checked before git runs at all.
Status check_git_ref(const DownloadSource& source) {
    // Without both a type and a ref the clone stays on the repository's default branch, so there
    // is nothing to check.
    if (!source.ref_type || !source.ref) return ok();
    const std::string& type = *source.ref_type;
    // A branch is passed as the value of "--branch" and a tag behind "tags/", so a leading dash
    // cannot turn either into an option.
    if (type == "branch" || type == "tag") return ok();
    if (type != "commit") return fail("unsupported git refType for source {}: {}", source.value, type);
    // A commit is handed to checkout as a bare argument, where a leading dash would be read as an
    // option; the "--" that follows it comes too late to prevent that.
    if (source.ref->starts_with('-')) return fail("git commit ref must not begin with '-': {}", *source.ref);
    return ok();
}

Result<platform::ChildRun> run_git(const RunContext& run, const fs::path& program, std::vector<std::string> arguments) {
    platform::ChildSpec spec = platform::capturing_output(program, std::move(arguments));
    // Makes git fail when an address asks for a user name or password, instead of waiting for an
    // answer on a terminal.
    spec.environment = {{"GIT_TERMINAL_PROMPT", "0"}};
    // git starts helper programs for a transfer; in a group of its own they can be told apart from
    // this process.
    spec.own_process_group = true;
    spec.stop = run.stop;
    return platform::run_child(spec);
}

// What git prints need not be valid UTF-8, so it is converted before it goes into an error text.
std::string git_error_text(const platform::ChildRun& finished) { return platform::to_utf8_lossy(finished.standard_error); }

// One git step: the texts for a git that cannot be started and one that fails.
struct GitStep {
    // Each text is a format string with one "{}" for the detail. They are chosen at run time, so
    // the compiler does not check them.
    std::string_view not_started;
    std::string_view failed;
};

Status git_step(const RunContext& run, const fs::path& program, std::vector<std::string> arguments, GitStep texts) {
    auto finished = run_git(run, program, std::move(arguments));
    if (!finished) return fail(fmt::runtime(texts.not_started), finished.message());
    // Asked before the exit status: a git that was stopped usually has a failing status as well,
    // and would otherwise count as a bad source and let the next one be tried.
    if (finished->stopped) return stop_text(run);
    if (!finished->status.success()) return fail(fmt::runtime(texts.failed), git_error_text(*finished));
    return ok();
}

Status git_available(const RunContext& run, const std::optional<fs::path>& program) {
    constexpr std::string_view kMissing = "git is not available on this system";
    if (!program) return Error{std::string(kMissing)};
    auto finished = run_git(run, *program, {"--version"});
    // A stop during the version check is reported as a stop, not as a missing git.
    if (finished && finished->stopped) return stop_text(run);
    // A git that is found but cannot run gets the same text as none at all.
    if (!finished || !finished->status.success()) return Error{std::string(kMissing)};
    return ok();
}

Status clone_git_source(const RunContext& run, const DownloadSource& source, const GitTool& git, const fs::path& tree) {
    // Address and ref are checked from the description alone, before any git process starts.
    const GitOrigin origin = TRY(git_origin(source));
    TRY(check_git_ref(source));
    TRY(git_available(run, git.program));
    // The protocol settings must come before "clone"; behind it, "-c" would be an option of clone
    // and be stored in the new repository.
    std::vector<std::string> arguments = origin.protocol_config;
    arguments.push_back("clone");
    if (source.ref_type == "branch" && source.ref) arguments.insert(arguments.end(), {"--branch", *source.ref});
    // "--" ends the options, so neither the address nor the folder can be read as one.
    arguments.insert(arguments.end(), {"--", origin.argument, tree.string()});
    TRY(git_step(run, *git.program, std::move(arguments), {"failed to execute git clone: {}", "git clone failed: {}"}));
    if (!source.ref_type || !source.ref) return ok();
    // "tags/" picks the tag even when a branch has the same name. The closing "--" makes git read
    // the ref as a revision, never as a file name.
    if (*source.ref_type == "tag")
        return git_step(run, *git.program, {"-C", tree.string(), "checkout", "--quiet", "tags/" + *source.ref, "--"},
                        {"failed to checkout git tag: {}", "git checkout tag failed: {}"});
    // `--branch` does not take a commit id, so the repository is cloned in full first and the
    // commit checked out afterwards.
    if (*source.ref_type == "commit")
        return git_step(run, *git.program, {"-C", tree.string(), "checkout", "--quiet", *source.ref, "--"},
                        {"failed to checkout git commit: {}", "git checkout commit failed: {}"});
    // Reached for a branch, which the clone has already checked out.
    return ok();
}

// --- archives and local folders ----------------------------------------------

std::string zip_failure_text(const archive::ZipFailure& failure) { return describe_zip_failure(failure, "custom node"); }

// Unpacks into `tree` (created here); an archive whose entries all lie in
// one top folder, as repository downloads do, ends with that folder's
// content directly in `tree`.
Status extract_custom_node_archive(const fs::path& file, ArchiveFormat format, const fs::path& tree) {
    std::error_code error;
    fs::create_directories(tree, error);
    if (error) return fail("failed to create custom node target dir: {}", platform::os_error_text(error));
    if (format == ArchiveFormat::SevenZip) {
        TRY(archive::run_7zz(file, tree));
    } else if (auto failure = archive::extract_zip_file(file, tree)) {
        return Error{zip_failure_text(*failure)};
    }
    // Left inside its wrapper folder, a node's "requirements.txt" would lie one level too deep and
    // `install_node_requirements` would pass over it.
    return flatten_single_wrapper_dir(tree);
}

Status fetch_direct_source(const RunContext& run, const products::CustomNodeDependency& node,
                           const DownloadSource& source, const StagingFolder& staging) {
    // Read from the address before the transfer, so an unknown format fails without downloading
    // anything.
    const ArchiveFormat format = TRY(archive_format_of(trimmed_value(source)));
    const fs::path file = staging.archive_file(format);
    // The file goes into the staging folder and is deleted with it, whether or not unpacking
    // succeeds.
    TRY(download_source(source, {file, node.id}, run.reporter(node.id), AddressRule::SecureCode, run.stop));
    return extract_custom_node_archive(file, format, staging.tree());
}

Status copy_local_dir_source(const RunContext& run, const products::CustomNodeDependency& node,
                             const DownloadSource& source, const StagingFolder& staging) {
    const fs::path folder = TRY(local_path_of(source));
    // Copied, not moved: the local source stays whole for later installs.
    TRY(copy_dir_recursive(folder, staging.tree()));
    run.manager.set_download_progress(run.product_type, node.id, 1, 1);
    // The copy is not given the stop signal, so this check is what keeps a cancelled copy from
    // being moved into place.
    return run.ensure_not_canceled();
}

Status extract_local_file_source(const RunContext& run, const products::CustomNodeDependency& node,
                                 const DownloadSource& source, const StagingFolder& staging) {
    const fs::path file = TRY(local_path_of(source));
    struct stat info {};
    // The error number is read right after the call, before another call can change it.
    if (::stat(file.c_str(), &info) != 0)
        return fail("failed to read local custom node archive: {}", platform::os_error_text(errno));
    // Anything that is not a regular file gets the system's text for a folder, since `stat` itself
    // succeeded and left no error to report.
    if (!S_ISREG(info.st_mode))
        return fail("failed to read local custom node archive: {}", platform::os_error_text(EISDIR));
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Nothing has to be transferred, so the progress shows the full size at once. The cancel is
    // then checked before unpacking starts.
    run.manager.set_download_progress(run.product_type, node.id, size, size);
    TRY(run.ensure_not_canceled());
    const ArchiveFormat format = TRY(archive_format_of(file.string()));
    return extract_custom_node_archive(file, format, staging.tree());
}

Status fetch_git_source(const RunContext& run, const products::CustomNodeDependency& node,
                        const DownloadSource& source, const GitTool& git, const StagingFolder& staging) {
    // The total is left open because the size of a clone is not known beforehand; when it is done
    // the progress becomes 1 of 1.
    run.manager.set_download_progress(run.product_type, node.id, 0, std::nullopt);
    TRY(run.ensure_not_canceled());
    TRY(clone_git_source(run, source, git, staging.tree()));
    run.manager.set_download_progress(run.product_type, node.id, 1, 1);
    // The last chance for a cancel to take effect before the new tree replaces the old one.
    return run.ensure_not_canceled();
}

Status fetch_source(const RunContext& run, const products::CustomNodeDependency& node, const DownloadSource& source,
                    const GitTool& git, const StagingFolder& staging) {
    if (source.type == "git") return fetch_git_source(run, node, source, git, staging);
    if (source.type == "direct") return fetch_direct_source(run, node, source, staging);
    if (source.type == "local_dir") return copy_local_dir_source(run, node, source, staging);
    if (source.type == "local_file") return extract_local_file_source(run, node, source, staging);
    // An unknown type is an ordinary failure, so the node's next source still gets its turn.
    return fail("unsupported custom node source type: {}", source.type);
}

Status install_from_source(const RunContext& run, const products::CustomNodeDependency& node,
                           const DownloadSource& source, const GitTool& git, const fs::path& runtime_root,
                           const fs::path& target) {
    // Lives until this function returns, thus past the move. Its destructor then deletes what
    // remains: the archive, a partly built tree or the replaced folder.
    auto staging = TRY(StagingFolder::create(staging_root(runtime_root), products::custom_node_folder_name(node)));
    TRY(fetch_source(run, node, source, git, staging));
    return move_into_place(staging, target);
}

Status install_node_requirements(const RunContext& run, const products::CustomNodeDependency& node,
                                 const fs::path& target) {
    const fs::path requirements = target / "requirements.txt";
    // Having no requirements file is normal and counts as success; the log just notes it.
    if (!platform::is_regular_file_at(requirements)) {
        run.log(fmt::format("nodeRequirementsSkipped:{}", node.id));
        return ok();
    }
    run.log(fmt::format("nodeRequirementsInstalling:{}", requirements.string()));
    // A failure here is the node's failure, but the tree stays in place and no further source is
    // tried, because fetching has already succeeded.
    TRY(infra::runtime::python_deps::install_node_requirements(run.config(), requirements, run.log_sink()));
    run.log(fmt::format("nodeRequirementsInstalled:{}", node.id));
    return ok();
}

Status install_node(const RunContext& run, const products::CustomNodeDependency& node, const GitTool& git,
                    const fs::path& runtime_root) {
    TRY(check_folder_name(node));
    const fs::path target = TRY(products::custom_node_folder(runtime_root, node));
    // Also true for an empty list of sources. Checked before anything on disk is touched, so a
    // node without a source keeps its present folder.
    if (std::none_of(node.sources.begin(), node.sources.end(), is_usable))
        return fail("customNodeMissingSource:{}", node.id);
    // Runs before each node, not just once per run, and before this node's first staging folder is
    // made.
    clear_staging_leftovers(staging_root(runtime_root));

    std::vector<std::string> failures;
    bool installed = false;
    for (const auto& source : in_source_order(node.sources)) {
        auto attempt = install_from_source(run, node, source, git, runtime_root, target);
        if (attempt) {
            installed = true;
            break;
        }
        // Stopped: no further source is tried, and what the folder held stays.
        if (ends_run(attempt.error())) return std::move(attempt).error();
        // Kept so that the final error can give the reason of each failed source, joined by " | ".
        failures.push_back(attempt.message());
    }
    if (!installed) {
        // With every source failed, an older copy in the folder is removed too, and
        // `missing_custom_nodes` then reports the node. A stop returns earlier and does not come
        // here.
        remove_node_folder(target);
        return fail("failed to install custom node {}: {}", node.id, fmt::join(failures, " | "));
    }
    return install_node_requirements(run, node, target);
}

}  // namespace

std::vector<std::string> missing_custom_nodes(const fs::path& runtime_root,
                                              const std::vector<products::CustomNodeDependency>& nodes,
                                              const std::optional<std::set<std::string>>& node_classes,
                                              bool check_classes) {
    std::vector<std::string> missing;
    for (const auto& node : nodes) {
        auto folder = products::custom_node_folder(runtime_root, node);
        std::error_code error;
        // A folder whose path cannot be formed or examined counts as missing, as does a dangling
        // link, since `exists` follows links.
        const bool present = folder && fs::exists(*folder, error) && !error;
        if (!present) {
            missing.push_back(node.id);
            continue;
        }
        // A node that declares no classes is judged by its folder alone, even when classes are to
        // be checked.
        if (!check_classes || node.node_classes.empty()) continue;
        // Without a class list, or with an empty one, nothing can be confirmed and the node counts
        // as missing. The same holds when a single class is absent: a node that declares A and B
        // is missing if the list has just A.
        const bool classes_listed =
            node_classes && !node_classes->empty() &&
            std::all_of(node.node_classes.begin(), node.node_classes.end(),
                        [&](const std::string& name) { return node_classes->contains(name); });
        if (!classes_listed) missing.push_back(node.id);
    }
    return missing;
}

Result<bool> install_custom_nodes(const RunContext& run, const std::vector<products::CustomNodeDependency>& nodes,
                                  const std::vector<std::string>& ids) {
    const char* search_path = ::getenv("PATH");
    // An unset PATH is treated as an empty one: git is then not found, which matters to git
    // sources only.
    return install_custom_nodes(run, nodes, ids, search_path != nullptr ? search_path : "");
}

Result<bool> install_custom_nodes(const RunContext& run, const std::vector<products::CustomNodeDependency>& nodes,
                                  const std::vector<std::string>& ids, std::string_view git_search_path) {
    const fs::path runtime_root = infra::config::resolve_runtime_root(run.config().runtime);
    std::error_code error;
    // Made even when no ids are given, so the folder exists after a call that installs nothing.
    fs::create_directories(custom_nodes_root(runtime_root), error);
    if (error) return fail("failed to create custom_nodes dir: {}", platform::os_error_text(error));
    // False tells the caller that there was nothing to install; true, below, that every requested
    // node went through.
    if (ids.empty()) return false;

    // Looked up once, so all nodes of this run use the same git.
    const GitTool git{find_in_search_path(git_search_path, "git")};
    for (const auto& id : ids) {
        auto node = std::find_if(nodes.begin(), nodes.end(), [&](const auto& candidate) { return candidate.id == id; });
        // An unknown id ends the run when its turn comes; nodes installed before it stay.
        if (node == nodes.end()) return fail("custom node spec not found: {}", id);
        // One node at a time, in the order of `ids`. The first that fails ends the call, and the
        // ids after it are not tried.
        TRY(install_node(run, *node, git, runtime_root));
    }
    return true;
}

}  // namespace vantro::core::preparation
