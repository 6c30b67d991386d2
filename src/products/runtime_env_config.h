// Runtime environment settings served by the cloud: the runtime bundle's
// download address, the switch that skips the first-run setup guide, and
// environment variables for the managed ComfyUI process.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "infra/json/record.h"

namespace vantro::infra::config {
struct RuntimeConfig;
}

namespace vantro::products {

using EnvMap = std::map<std::string, std::string>;

// This platform's bundle address comes first; the plain one serves every platform.
inline constexpr std::string_view kBundleUrlPlatformKey = "RUNTIME_BUNDLE_DOWNLOAD_URL_LINUX_X64";
inline constexpr std::string_view kBundleUrlKey = "RUNTIME_BUNDLE_DOWNLOAD_URL";
inline constexpr std::string_view kSkipGuideKey = "RUNTIME_SETUP_SKIP_GUIDE";

struct RuntimeEnvConfigEntry {
    std::string scope_type;
    std::string scope_ref;
    std::string env_key;
    std::string value_template;
    bool enabled = false;
    std::uint64_t updated_at = 0;

    static const infra::json::RecordDescriptor<RuntimeEnvConfigEntry>& descriptor();
    bool operator==(const RuntimeEnvConfigEntry&) const = default;
};

// Every "${runtimeRoot}" replaced by the resolved runtime root, then every
// "${dataRoot}" by the resolved data root; nothing else changes.
std::string expand_env_template(std::string_view value, const infra::config::RuntimeConfig& runtime);

// The first enabled "global"/"runtime_bundle" entry named `name` whose value,
// expanded and trimmed, is not empty: that trimmed value.
std::optional<std::string> find_runtime_bundle_setting(std::span<const RuntimeEnvConfigEntry> entries,
                                                       std::string_view name,
                                                       const infra::config::RuntimeConfig& runtime);

// The platform's bundle address, else the plain one.
std::optional<std::string> bundle_download_url(std::span<const RuntimeEnvConfigEntry> entries,
                                               const infra::config::RuntimeConfig& runtime);

// True when an enabled "global"/"runtime_bundle" skip-guide entry holds "1",
// "on", "yes" or "true" (trimmed, any letter case; not expanded).
bool skips_setup_guide(std::span<const RuntimeEnvConfigEntry> entries);

// Every enabled entry of any scope as a variable with its value expanded; of
// entries sharing a name, the later wins.
EnvMap runtime_env_config_overrides(std::span<const RuntimeEnvConfigEntry> entries,
                                    const infra::config::RuntimeConfig& runtime);

}  // namespace vantro::products
