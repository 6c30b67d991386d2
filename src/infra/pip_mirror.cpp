/*
 * Derives one package index and one list of trusted hosts from the installer settings and renders
 * them for pip and uv. Arguments, environment variables and pip.conf all go through
 * effective_index and trusted_host, so the three forms agree on the index. When no index applies,
 * none of them mentions trusted hosts either, even if some are configured. Nothing is cached
 * between calls, and configure_runtime_pip is the only function here that changes the disk.
 */
#include "infra/pip_mirror.h"

#include <system_error>

#include "infra/config/app_config.h"
#include "infra/logging/logging.h"
#include "platform/os_error.h"
#include "platform/staged_file.h"
#include "infra/config/paths.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::infra::pip_mirror {
namespace fs = std::filesystem;

namespace {
const logging::Logger& pip_mirror_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::infra::pip_mirror");
    return logger;
}
}  // namespace

bool default_mirror_enabled() {
    auto flag = config::env_text("VITE_APP_I18N_ENABLED");
    // The second variable is consulted only when the first gives no value, so a first one set to
    // "0" wins over a second one set to "1".
    if (!flag) flag = config::env_text("APP_I18N_ENABLED");
    if (!flag) return true;
    auto word = platform::to_lower_ascii(platform::trim_white_space(*flag));
    // " Yes " is trimmed and lowered to "yes" and turns the mirror off. Words outside this list,
    // such as "0" or "enabled", leave it on.
    bool internationalised = word == "1" || word == "on" || word == "yes" || word == "true";
    return !internationalised;
}

std::optional<std::string> effective_index(const config::InstallerConfig& installer) {
    if (installer.pip_index_url) {
        auto trimmed = platform::trim_white_space(*installer.pip_index_url);
        // A blank setting counts as not configured and falls back to the built-in index. It does
        // not switch the mirror off.
        if (!trimmed.empty()) return std::string(trimmed);
    }
    if (default_mirror_enabled()) return std::string(config::kBuiltinPipIndexUrl);
    return std::nullopt;
}

std::vector<std::string> trusted_host(const config::InstallerConfig& installer) {
    std::vector<std::string> hosts;
    // Trimmed once for every form pip reads (its arguments, PIP_TRUSTED_HOST,
    // pip.conf): a blank around a host would make pip trust another name.
    for (const auto& host : installer.pip_trusted_hosts) {
        auto trimmed = platform::trim_white_space(host);
        if (!trimmed.empty()) hosts.emplace_back(trimmed);
    }
    return hosts;
}

void pip_index_args(const config::InstallerConfig& installer, std::vector<std::string>& command_line) {
    auto index = effective_index(installer);
    if (!index) return;
    command_line.push_back("--index-url");
    command_line.push_back(*index);
    for (const auto& host : trusted_host(installer)) {
        command_line.push_back("--trusted-host");
        command_line.push_back(host);
    }
}

std::map<std::string, std::string> index_env(const config::InstallerConfig& installer) {
    std::map<std::string, std::string> environment;
    auto index = effective_index(installer);
    if (!index) return environment;
    environment["PIP_INDEX_URL"] = *index;
    // uv first took its index from UV_INDEX_URL and later introduced UV_DEFAULT_INDEX, so both are
    // set to serve either generation.
    environment["UV_INDEX_URL"] = *index;
    environment["UV_DEFAULT_INDEX"] = *index;
    auto hosts = trusted_host(installer);
    if (!hosts.empty()) environment["PIP_TRUSTED_HOST"] = hosts.front();
    return environment;
}

std::string pip_config_text(std::string_view index_url, const std::vector<std::string>& hosts) {
    // Hosts go on indented lines, which the ini format reads as a continuation of trusted-host.
    // For "a" and "b" the text ends in "trusted-host =", "    a" and "    b"; without the indent
    // each host would be taken for a key of its own.
    std::string text = "[global]\nindex-url = " + std::string(index_url) + "\ntrusted-host =\n";
    if (hosts.empty()) text += "    \n";
    for (const auto& host : hosts) text += "    " + host + "\n";
    return text;
}

Status configure_runtime_pip(const config::RuntimeConfig& runtime, const config::InstallerConfig& installer) {
    const fs::path python = config::python_executable(runtime);
    std::error_code error;
    // The error_code overload does not throw. A path that cannot be examined is treated like a
    // missing interpreter, and the call succeeds without touching anything.
    if (!fs::exists(python, error)) return ok();
    // The environment's prefix is two levels above its interpreter (bin/python3).
    if (!python.has_parent_path() || !python.parent_path().has_parent_path() ||
        python.parent_path().parent_path().empty())
        return fail("failed to resolve runtime env prefix from python path: {}", python.string());
    // An interpreter at /env/bin/python3 gives /env/pip.conf, the place where pip looks for the
    // settings of that one environment.
    const fs::path file = python.parent_path().parent_path() / "pip.conf";

    auto index = effective_index(installer);
    if (!index) {
        // An absent file already is the wanted state. This keeps repeated calls from logging a
        // removal that did not happen.
        if (!fs::exists(file, error)) return ok();
        fs::remove(file, error);
        // The removal sets error afresh, so an earlier outcome of the existence tests cannot be
        // mistaken for a failure here.
        if (error) return fail("failed to remove pip mirror config {}: {}", file.string(), platform::os_error_text(error));
        pip_mirror_log()->info("removed pip mirror config {}", file.string());
        return ok();
    }
    // Staged and renamed: a pip that starts meanwhile reads the old settings or the new ones.
    if (auto written = platform::write_file_replacing(file, pip_config_text(*index, trusted_host(installer))); !written)
        return fail("failed to write pip mirror config {}: {}", file.string(), written.message());
    pip_mirror_log()->info("configured pip mirror for runtime env: {} (index={})", file.string(), *index);
    return ok();
}

}  // namespace vantro::infra::pip_mirror
