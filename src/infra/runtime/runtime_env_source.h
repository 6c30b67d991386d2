// What the runtime needs of the cloud's runtime environment settings, which
// the product catalog fetches and caches. The catalog provides the real
// source; the runtime depends on this narrow view only.
#pragma once

#include <optional>
#include <string>

#include "platform/child_process.h"
#include "platform/result.h"

namespace vantro::infra::runtime {

class RuntimeEnvSource {
public:
    virtual ~RuntimeEnvSource() = default;

    // RUNTIME_SETUP_SKIP_GUIDE is enabled and reads "1", "on", "yes" or "true".
    virtual Result<bool> runtime_setup_skip_guide() const = 0;
    // RUNTIME_BUNDLE_DOWNLOAD_URL_LINUX_X64, else RUNTIME_BUNDLE_DOWNLOAD_URL; none when neither is set.
    virtual Result<std::optional<std::string>> runtime_bundle_download_url() const = 0;
    // RUNTIME_BUNDLE_SHA256 beside the address: the bundle's digest in hexadecimal, when given.
    virtual Result<std::optional<std::string>> runtime_bundle_sha256() const = 0;
    // True when the cached list of settings holds at least one entry.
    virtual Result<bool> has_cached_runtime_env_configs() const = 0;
    // Fetches the settings from the cloud once, filling the cache.
    virtual Status fetch_runtime_env_configs() const = 0;
    // The enabled entries as variables, their templates expanded; a later entry of a name wins.
    virtual Result<platform::Environment> cloud_env_overrides() const = 0;
    // What the installed product packages ask for.
    virtual Result<platform::Environment> package_runtime_env_overrides() const = 0;
};

// The view of a cloud that serves no runtime settings: no address, no skip
// guide, no overrides. It answers for the application until the catalog's
// own source is connected, and fetching from it fails with a clear text.
class NoRuntimeEnvSource final : public RuntimeEnvSource {
public:
    Result<bool> runtime_setup_skip_guide() const override { return false; }
    Result<std::optional<std::string>> runtime_bundle_download_url() const override { return std::optional<std::string>{}; }
    Result<std::optional<std::string>> runtime_bundle_sha256() const override { return std::optional<std::string>{}; }
    Result<bool> has_cached_runtime_env_configs() const override { return false; }
    Status fetch_runtime_env_configs() const override { return fail("runtime env configs are not available"); }
    Result<platform::Environment> cloud_env_overrides() const override { return platform::Environment{}; }
    Result<platform::Environment> package_runtime_env_overrides() const override {
        return platform::Environment{};
    }
};

}  // namespace vantro::infra::runtime
