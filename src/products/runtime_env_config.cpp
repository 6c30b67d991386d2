/*
 * Turns configuration entries into settings for the runtime bundle and variables for a process
 * environment. Lookups of a single setting accept only enabled entries of the bundle's scope,
 * while the override map takes enabled entries of any scope. Templates are expanded against the
 * runtime and data roots when they are read, so the entries themselves stay unchanged.
 */
#include "products/runtime_env_config.h"

#include "infra/config/app_config.h"
#include "infra/config/paths.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::products {
namespace {

using infra::json::field;

constexpr std::string_view kGlobalScope = "global";
constexpr std::string_view kBundleScopeRef = "runtime_bundle";

// The placeholder must not be empty, since an empty one is found at every position.
void replace_all(std::string& text, std::string_view placeholder, std::string_view replacement) {
    std::size_t position = 0;
    while ((position = text.find(placeholder, position)) != std::string::npos) {
        text.replace(position, placeholder.size(), replacement);
        // Continues behind the inserted text. A replacement that contains the placeholder would
        // otherwise be found again without end.
        position += replacement.size();
    }
}

bool is_bundle_setting(const RuntimeEnvConfigEntry& entry, std::string_view name) {
    return entry.enabled && entry.env_key == name && entry.scope_type == kGlobalScope &&
           entry.scope_ref == kBundleScopeRef;
}

}  // namespace

const infra::json::RecordDescriptor<RuntimeEnvConfigEntry>& RuntimeEnvConfigEntry::descriptor() {
    static const infra::json::RecordDescriptor<RuntimeEnvConfigEntry> d{
        "RuntimeEnvConfigEntry",
        {
            field("scopeType", &RuntimeEnvConfigEntry::scope_type),
            field("scopeRef", &RuntimeEnvConfigEntry::scope_ref),
            field("envKey", &RuntimeEnvConfigEntry::env_key),
            field("valueTemplate", &RuntimeEnvConfigEntry::value_template),
            field("enabled", &RuntimeEnvConfigEntry::enabled),
            field("updatedAt", &RuntimeEnvConfigEntry::updated_at),
        }};
    return d;
}

// Other "${...}" texts stay as they are. The data root is replaced second, so that pass also sees
// the text the first one inserted.
std::string expand_env_template(std::string_view value, const infra::config::RuntimeConfig& runtime) {
    std::string text(value);
    replace_all(text, "${runtimeRoot}", infra::config::resolve_runtime_root(runtime).string());
    replace_all(text, "${dataRoot}", infra::config::resolve_data_root(runtime).string());
    return text;
}

std::optional<std::string> find_runtime_bundle_setting(std::span<const RuntimeEnvConfigEntry> entries,
                                                       std::string_view name,
                                                       const infra::config::RuntimeConfig& runtime) {
    for (const auto& entry : entries) {
        if (!is_bundle_setting(entry, name)) continue;
        std::string expanded = expand_env_template(entry.value_template, runtime);
        std::string_view trimmed = platform::trim_white_space(expanded);
        // Blank values are passed over, so a later entry can still supply the setting. The view
        // points into `expanded`, hence the copy.
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

std::optional<std::string> bundle_download_url(std::span<const RuntimeEnvConfigEntry> entries,
                                               const infra::config::RuntimeConfig& runtime) {
    // The platform key is searched through the whole list first, so it wins even over a general
    // entry that stands earlier.
    if (auto url = find_runtime_bundle_setting(entries, kBundleUrlPlatformKey, runtime)) return url;
    return find_runtime_bundle_setting(entries, kBundleUrlKey, runtime);
}

bool skips_setup_guide(std::span<const RuntimeEnvConfigEntry> entries) {
    for (const auto& entry : entries) {
        if (!is_bundle_setting(entry, kSkipGuideKey)) continue;
        // Compared without expanding placeholders. An entry with "0" does not veto: a later " Yes
        // " still gives true.
        std::string value = platform::to_lower_ascii(platform::trim_white_space(entry.value_template));
        if (value == "1" || value == "on" || value == "yes" || value == "true") return true;
    }
    return false;
}

EnvMap runtime_env_config_overrides(std::span<const RuntimeEnvConfigEntry> entries,
                                    const infra::config::RuntimeConfig& runtime) {
    EnvMap variables;
    for (const auto& entry : entries) {
        if (!entry.enabled) continue;
        // The last enabled entry for a key wins, the reverse of the bundle lookup, and blank
        // values are kept.
        variables.insert_or_assign(entry.env_key, expand_env_template(entry.value_template, runtime));
    }
    return variables;
}

}  // namespace vantro::products
