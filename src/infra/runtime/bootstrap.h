// Makes sure the runtime root holds a usable runtime before the server is
// started: lays out the runtime and data folders, records an external
// runtime, installs a managed one from an unpacked bundle folder when it is
// missing or of another version, and keeps runtime-manifest.json.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "infra/runtime/runtime_records.h"
#include "platform/files.h"
#include "platform/result.h"

namespace vantro::infra::config {
struct RuntimeConfig;
}

namespace vantro::infra::runtime::bootstrap {

std::filesystem::path manifest_path(const config::RuntimeConfig& runtime);

RuntimeManifest new_manifest(const config::RuntimeConfig& runtime, InstallMode mode,
                             std::optional<std::string> bundle_source);

// None when the file does not exist.
Result<std::optional<RuntimeManifest>> load_manifest(const config::RuntimeConfig& runtime);

// The manifest at one path, as `load_manifest` reads it, read and parsed
// again only once its file's stamp is another: the status is asked for
// several times a second and the file changes only when the runtime is
// installed. Safe to use from several threads.
class ManifestReader {
public:
    explicit ManifestReader(std::filesystem::path path) : path_(std::move(path)) {}

    Result<std::optional<RuntimeManifest>> load();

private:
    const std::filesystem::path path_;
    std::mutex mutex_;
    std::optional<platform::FileStamp> read_stamp_;  // guarded by mutex_: the file `manifest_` was read from
    RuntimeManifest manifest_;                        // guarded by mutex_
};

// The pretty-printed form: one field per line, two spaces in, no final line feed.
std::string manifest_text(const RuntimeManifest& manifest);

// Written to a temporary file beside it and renamed over it: the status
// queries read the manifest at any moment and must never see half of one.
Status save_manifest(const config::RuntimeConfig& runtime, const RuntimeManifest& manifest);

Status bootstrap_runtime(const config::RuntimeConfig& runtime);
Status install_managed_runtime(const config::RuntimeConfig& runtime, const std::filesystem::path& bundle_root);
Status copy_bundle_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace vantro::infra::runtime::bootstrap
