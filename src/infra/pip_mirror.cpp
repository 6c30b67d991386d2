#include "infra/pip_mirror.h"

#include "infra/config/app_config.h"
#include "infra/config/paths.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::infra::pip_mirror {

bool default_mirror_enabled() {
    auto flag = config::env_text("VITE_APP_I18N_ENABLED");
    if (!flag) flag = config::env_text("APP_I18N_ENABLED");
    if (!flag) return true;
    auto word = platform::to_lower_ascii(platform::trim_white_space(*flag));
    bool internationalised = word == "1" || word == "on" || word == "yes" || word == "true";
    return !internationalised;
}

std::optional<std::string> effective_index(const config::InstallerConfig& installer) {
    if (installer.pip_index_url) {
        auto trimmed = platform::trim_white_space(*installer.pip_index_url);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    if (default_mirror_enabled()) return std::string(kBuiltinIndexUrl);
    return std::nullopt;
}

std::vector<std::string> trusted_host(const config::InstallerConfig& installer) {
    std::vector<std::string> hosts;
    for (const auto& host : installer.pip_trusted_hosts) {
        if (!platform::trim_white_space(host).empty()) hosts.push_back(host);
    }
    return hosts;
}

void pip_index_args(const config::InstallerConfig& installer, std::vector<std::string>& command_line) {
    auto index = effective_index(installer);
    if (!index) return;
    command_line.push_back("--index-url");
    command_line.push_back(*index);
    for (auto& host : trusted_host(installer)) {
        command_line.push_back("--trusted-host");
        command_line.push_back(std::move(host));
    }
}

std::map<std::string, std::string> index_env(const config::InstallerConfig& installer) {
    std::map<std::string, std::string> environment;
    auto index = effective_index(installer);
    if (!index) return environment;
    environment["PIP_INDEX_URL"] = *index;
    environment["UV_INDEX_URL"] = *index;
    environment["UV_DEFAULT_INDEX"] = *index;
    auto hosts = trusted_host(installer);
    if (!hosts.empty()) environment["PIP_TRUSTED_HOST"] = hosts.front();
    return environment;
}

}  // namespace vantro::infra::pip_mirror
