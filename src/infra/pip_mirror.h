// Which Python package index the runtime's pip uses and which hosts it
// trusts, decided in one place and offered as pip arguments, as environment
// variables for the ComfyUI process, and as the effective settings from which
// the environment's pip configuration file is written.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vantro::infra::config {
struct InstallerConfig;
struct RuntimeConfig;
}

namespace vantro::infra::pip_mirror {

// True while the internationalised build flag is off.
bool default_mirror_enabled();

// The configured index when not blank, else the built-in one
// (`config::kBuiltinPipIndexUrl`) while it applies.
std::optional<std::string> effective_index(const config::InstallerConfig& installer);

// The hosts pip is told to trust: only those the user configured. The
// built-in index is HTTPS, and trusting its host would only switch off
// certificate checks, so it is never added on its own. Each host is trimmed
// and blank ones are left out; every form below passes these.
std::vector<std::string> trusted_host(const config::InstallerConfig& installer);

// Appends "--index-url" and the index, then "--trusted-host" and each host.
void pip_index_args(const config::InstallerConfig& installer, std::vector<std::string>& command_line);

// PIP_INDEX_URL, UV_INDEX_URL, UV_DEFAULT_INDEX and PIP_TRUSTED_HOST (first host only).
std::map<std::string, std::string> index_env(const config::InstallerConfig& installer);

// The text of the environment's pip configuration file for an index.
std::string pip_config_text(std::string_view index_url, const std::vector<std::string>& hosts);

// Brings `pip.conf` of the managed environment in line with the settings:
// written when an index applies, removed when none does, untouched while the
// managed interpreter does not exist.
Status configure_runtime_pip(const config::RuntimeConfig& runtime, const config::InstallerConfig& installer);

}  // namespace vantro::infra::pip_mirror
