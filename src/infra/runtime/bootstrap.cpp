/*
 * Gets the runtime and data folders ready and installs the managed runtime from a bundle when the
 * one on disk does not match the configuration. bootstrap_runtime makes the folders, then either
 * records external overrides, accepts the installed runtime, or calls install_managed_runtime. The
 * manifest file is what links one start to the next: it is deleted before a copy and written again
 * only after the whole tree has been copied, so its presence speaks for a finished copy.
 * ManagerReader-style caching is not used by this path, which reads the file directly;
 * ManifestReader serves repeated lookups and reads again only when the file's stamp changes.
 */
#include "infra/runtime/bootstrap.h"

#include <system_error>

#include "infra/config/app_config.h"
#include "infra/config/paths.h"
#include "infra/logging/logging.h"
#include "infra/pip_mirror.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/staged_file.h"

namespace vantro::infra::runtime::bootstrap {
namespace fs = std::filesystem;

namespace {

const logging::Logger& bootstrap_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::infra::runtime::bootstrap");
    return logger;
}

// Uses the overload that does not throw. A path that cannot be examined, for instance for lack of
// permission, counts as absent.
bool path_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// Applied by copy_bundle_tree at each level of the tree, so a nested ".git" is left out as well.
// Only whole names match: ".gitmodules" would be copied.
bool is_skipped_name(const fs::path& name) {
    const auto text = name.string();
    return text == ".git" || text == ".github" || text == ".DS_Store" || text == ".gitignore" || text == ".gitattributes";
}

// Recreates the link itself and does not copy what it points to. The text is carried over
// unchanged, so a relative link stays relative to its new place.
Status copy_link(const fs::path& source, const fs::path& target) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return fail("failed to create parent dir {}: {}", target.parent_path().string(), platform::os_error_text(error));
    // The link itself is examined, not its target. An older link to a folder is thus removed as a
    // link, and the folder behind it is left alone.
    auto existing = fs::symlink_status(target, error);
    if (!error && existing.type() != fs::file_type::not_found) {
        if (existing.type() == fs::file_type::directory) {
            fs::remove_all(target, error);
            if (error) return fail("failed to replace existing dir {}: {}", target.string(), platform::os_error_text(error));
        } else {
            fs::remove(target, error);
            if (error) return fail("failed to replace existing file {}: {}", target.string(), platform::os_error_text(error));
        }
    }
    // A missing target, the normal case in a first install, can leave the error set by the status
    // lookup above.
    error.clear();
    fs::path link_text = fs::read_symlink(source, error);
    if (error) return fail("failed to read symlink {}: {}", source.string(), platform::os_error_text(error));
    fs::path resolved = link_text.is_absolute() ? link_text : target.parent_path() / link_text;
    auto target_status = fs::status(resolved, error);
    if (error || target_status.type() == fs::file_type::not_found) {
        if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
        return fail("failed to inspect symlink target {}: {}", resolved.string(), platform::os_error_text(error));
    }
    // On POSIX systems both calls do the same; the standard library keeps them apart for systems
    // that store links to folders differently.
    if (target_status.type() == fs::file_type::directory) fs::create_directory_symlink(link_text, target, error);
    else fs::create_symlink(link_text, target, error);
    if (error) return fail("failed to create symlink {} -> {}: {}", target.string(), link_text.string(), platform::os_error_text(error));
    return ok();
}

}  // namespace

// Loading, saving and the removal before an install all take the path from here, so they agree on
// one file directly in the runtime root.
fs::path manifest_path(const config::RuntimeConfig& runtime) {
    return config::resolve_runtime_root(runtime) / "runtime-manifest.json";
}

// Versions and environment name are copied from the configuration, so the manifest records what
// was asked for at that moment. The time is stored as decimal text in Unix seconds. The values are
// positional and must follow the field order of RuntimeManifest.
RuntimeManifest new_manifest(const config::RuntimeConfig& runtime, InstallMode mode,
                             std::optional<std::string> bundle_source) {
    return RuntimeManifest{runtime.required_runtime_version, runtime.env_name, runtime.comfyui_version,
                           std::to_string(platform::unix_seconds()), mode, std::move(bundle_source)};
}

namespace {

// Unreadable and malformed files are both errors with their own wording. Absence is for the
// callers to settle beforehand.
Result<RuntimeManifest> read_manifest_file(const fs::path& path) {
    auto content = platform::read_whole_file(path);
    if (!content) return fail("failed to read runtime manifest {}: {}", path.string(), content.message());
    auto manifest = json::read_text<RuntimeManifest>(*content);
    if (!manifest) return fail("failed to parse runtime manifest {}: {}", path.string(), manifest.message());
    return std::move(manifest).value();
}

}  // namespace

// Has three outcomes: an empty optional when there is no file, the manifest, or an error when the
// file exists but cannot be read or parsed. In bootstrap_runtime such an error ends the start; it
// does not lead to a fresh install.
Result<std::optional<RuntimeManifest>> load_manifest(const config::RuntimeConfig& runtime) {
    const fs::path path = manifest_path(runtime);
    if (!path_exists(path)) return std::optional<RuntimeManifest>{};
    return std::optional<RuntimeManifest>{TRY(read_manifest_file(path))};
}

Result<std::optional<RuntimeManifest>> ManifestReader::load() {
    // A path that cannot be looked at is no manifest, as for `load_manifest`.
    const auto stamp = platform::file_stamp(path_);
    if (!stamp) return std::optional<RuntimeManifest>{};
    {
        // The lock covers only the comparison and the copy, not the file read that may follow, so
        // a slow disk does not hold up other callers. Two threads may then read the same file at
        // once, which costs time but no correctness.
        std::lock_guard lock(mutex_);
        if (read_stamp_ == stamp) return std::optional<RuntimeManifest>{manifest_};
    }
    // A file replaced between the look and the read is read as it is now
    // under the older stamp: the next look sees a change and reads again.
    RuntimeManifest manifest = TRY(read_manifest_file(path_));
    // Stamp and manifest change together under the lock, so no caller gets a manifest paired with
    // another one's stamp. If the read above fails, neither is touched and the next call tries
    // again.
    std::lock_guard lock(mutex_);
    read_stamp_ = stamp;
    manifest_ = manifest;
    return std::optional<RuntimeManifest>{std::move(manifest)};
}

// Lays the text out by hand to get a fixed key order, two-space indent and no final newline. The
// values go through json::write_text first, so quotes or backslashes in them are already escaped.
std::string manifest_text(const RuntimeManifest& manifest) {
    const std::pair<std::string_view, std::string> lines[] = {
        {"runtime_version", json::write_text(manifest.runtime_version)},
        {"env_name", json::write_text(manifest.env_name)},
        {"comfyui_version", json::write_text(manifest.comfyui_version)},
        {"installed_at", json::write_text(manifest.installed_at)},
        {"install_mode", json::write_text(manifest.install_mode)},
        {"bundle_source", json::write_text(manifest.bundle_source)},
    };
    std::string text = "{\n";
    for (std::size_t index = 0; index < std::size(lines); ++index) {
        text += fmt::format("  \"{}\": {}", lines[index].first, lines[index].second);
        // With six lines, index 4 gives 5 < 6 and a comma, and index 5 gives 6 < 6, which is
        // false, so the last line has none, as JSON demands.
        text += index + 1 < std::size(lines) ? ",\n" : "\n";
    }
    text += "}";
    return text;
}

Status save_manifest(const config::RuntimeConfig& runtime, const RuntimeManifest& manifest) {
    const fs::path path = manifest_path(runtime);
    if (auto written = platform::write_file_replacing(path, manifest_text(manifest)); !written)
        return fail("failed to write runtime manifest {}: {}", path.string(), written.message());
    return ok();
}

Status bootstrap_runtime(const config::RuntimeConfig& runtime) {
    const fs::path runtime_root = config::resolve_runtime_root(runtime);
    const fs::path data_root = config::resolve_data_root(runtime);
    bootstrap_log()->info("runtime bootstrap: runtime_root={} data_root={}", runtime_root.string(), data_root.string());
    // Repeating this on each start does no harm, as create_directories accepts folders that
    // already exist. The runtime root has to be there before any manifest is saved into it.
    for (const fs::path& folder : {runtime_root, data_root, data_root / "input", data_root / "output", data_root / "logs",
                                   data_root / "cache", data_root / "models"}) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) return fail("failed to create runtime dir {}: {}", folder.string(), platform::os_error_text(error));
    }

    // One override is enough to skip the managed install. The manifest is rewritten with the mode
    // ExternalOverrides, so once the overrides are taken out of the configuration the test below
    // no longer accepts it and a managed install follows.
    if (runtime.python_path || runtime.comfyui_main_path) {
        bootstrap_log()->info("runtime bootstrap: using external python/comfyui overrides");
        return save_manifest(runtime, new_manifest(runtime, InstallMode::ExternalOverrides, std::nullopt));
    }

    auto manifest = TRY(load_manifest(runtime));
    const fs::path python = config::python_executable(runtime);
    const fs::path main_script = config::comfyui_main_path(runtime);
    // All four conditions must hold. A manifest for version 1.2 with 1.3 required leads to a new
    // install even if both files exist, and so does a matching manifest whose interpreter or main
    // script has been deleted.
    if (manifest && manifest->install_mode == InstallMode::ManagedBundle &&
        manifest->runtime_version == runtime.required_runtime_version && path_exists(python) && path_exists(main_script)) {
        bootstrap_log()->info("runtime bootstrap: managed runtime already installed (python={}, main={})", python.string(),
                    main_script.string());
        return ok();
    }

    // Looked up only when an install is needed, so an installed runtime keeps starting after its
    // bundle has been removed.
    auto bundle_source = config::resolve_bundle_source(runtime);
    if (!bundle_source) return fail("managed runtime is not installed and runtime.bundle_source is not configured");
    if (!path_exists(*bundle_source)) return fail("runtime bundle source does not exist: {}", bundle_source->string());
    bootstrap_log()->info("runtime bootstrap: installing managed runtime from {}", bundle_source->string());
    TRY(install_managed_runtime(runtime, *bundle_source));
    bootstrap_log()->info("runtime bootstrap: managed runtime install completed");
    return ok();
}

Status install_managed_runtime(const config::RuntimeConfig& runtime, const fs::path& bundle_root) {
    // A copy that stops half-way must not leave the old manifest vouching
    // for a tree that is now part old, part new.
    std::error_code ignored;
    fs::remove(manifest_path(runtime), ignored);
    TRY(copy_bundle_tree(bundle_root, config::resolve_runtime_root(runtime)));
    // Reached only when every entry was copied, because the first failure returns from the line
    // above. Until then there is normally no manifest, so the next start would install again.
    TRY(save_manifest(runtime, new_manifest(runtime, InstallMode::ManagedBundle, bundle_root.string())));
    TRY(pip_mirror::configure_runtime_pip(runtime, config::InstallerConfig{}));
    return ok();
}

// Copies over what is already there: files of the same name are replaced, and files that exist
// only in the destination stay. Calls itself for subfolders, and the first failure ends the whole
// copy.
Status copy_bundle_tree(const fs::path& source, const fs::path& destination) {
    std::error_code error;
    fs::create_directories(destination, error);
    if (error) return fail("failed to create runtime destination {}: {}", destination.string(), platform::os_error_text(error));
    fs::directory_iterator entries(source, error);
    if (error) return fail("failed to read runtime bundle {}: {}", source.string(), platform::os_error_text(error));
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) return fail("failed to inspect runtime bundle entry in {}: {}", source.string(), platform::os_error_text(error));
        const fs::path name = entries->path().filename();
        if (is_skipped_name(name)) continue;
        const fs::path target = destination / name;
        // Taken without following links, so a link to a folder is recreated by copy_link and not
        // descended into, which also keeps a link pointing upwards from causing endless recursion.
        auto type = entries->symlink_status(error).type();
        if (error) return fail("failed to inspect runtime bundle entry in {}: {}", source.string(), platform::os_error_text(error));
        if (type == fs::file_type::symlink) {
            TRY(copy_link(entries->path(), target));
        } else if (type == fs::file_type::directory) {
            TRY(copy_bundle_tree(entries->path(), target));
        } else {
            fs::create_directories(target.parent_path(), error);
            if (error) return fail("failed to create parent dir {}: {}", target.parent_path().string(), platform::os_error_text(error));
            // Staged and renamed: the interpreter being replaced may be running
            // (writing into it would fail with "text file busy").
            if (auto copied = platform::copy_file_replacing(entries->path(), target); !copied)
                return fail("failed to copy runtime asset {} -> {}: {}", entries->path().string(), target.string(), copied.message());
        }
    }
    // A failed step leaves the iterator at its end, so the loop simply stops; without this test a
    // listing that broke off would pass for a complete copy.
    if (error) return fail("failed to inspect runtime bundle entry in {}: {}", source.string(), platform::os_error_text(error));
    return ok();
}

}  // namespace vantro::infra::runtime::bootstrap
