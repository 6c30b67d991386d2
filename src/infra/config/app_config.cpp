/*
 * Builds the application's configuration in layers and hands it back as a plain value. The
 * descriptors tie JSON keys to struct members, and the JSON reader fills an AppConfig through
 * them, starting from the defaults. load_from drives the rest in a fixed order: defaults, stored
 * file, path check, port move, environment overrides, removal of stored index copies. Each later
 * step works on the result of the earlier ones, so their order decides which value wins. Errors in
 * reading, parsing or checking the file end the load; a file that is not there does not.
 */
#include "infra/config/app_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "infra/config/paths.h"
#include "platform/os_error.h"
#include "platform/path_from_text.h"
#include "platform/unique_fd.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace vantro::infra::config {
namespace fs = std::filesystem;
using json::field;
using json::Presence;

// The one descriptor here with a Required field: the section itself is Defaulted in AppConfig, but
// one that is written out is expected to name its limit.
const json::RecordDescriptor<SchedulerConfig>& SchedulerConfig::descriptor() {
    static const json::RecordDescriptor<SchedulerConfig> descriptor{
        "SchedulerConfig", {field("max_concurrency", &SchedulerConfig::max_concurrency, Presence::Required)}};
    return descriptor;
}

// The quoted names are the keys of stored files, so changing one cuts existing files off from that
// setting. A new member needs a line here as well as its initialiser in the struct, which serves
// as its default.
const json::RecordDescriptor<RuntimeConfig>& RuntimeConfig::descriptor() {
    constexpr auto kDefaulted = Presence::Defaulted;
    static const json::RecordDescriptor<RuntimeConfig> descriptor{
        "RuntimeConfig",
        {
            field("autostart_comfyui", &RuntimeConfig::autostart_comfyui, kDefaulted),
            field("auto_restart_on_unhealthy", &RuntimeConfig::auto_restart_on_unhealthy, kDefaulted),
            field("runtime_root", &RuntimeConfig::runtime_root, kDefaulted),
            field("data_root", &RuntimeConfig::data_root, kDefaulted),
            field("required_runtime_version", &RuntimeConfig::required_runtime_version, kDefaulted),
            field("env_name", &RuntimeConfig::env_name, kDefaulted),
            field("comfyui_version", &RuntimeConfig::comfyui_version, kDefaulted),
            field("bundle_source", &RuntimeConfig::bundle_source, kDefaulted),
            field("comfyui_host", &RuntimeConfig::comfyui_host, kDefaulted),
            field("comfyui_port", &RuntimeConfig::comfyui_port, kDefaulted),
            field("healthcheck_interval_ms", &RuntimeConfig::healthcheck_interval_ms, kDefaulted),
            field("monitor_interval_ms", &RuntimeConfig::monitor_interval_ms, kDefaulted),
            field("startup_timeout_ms", &RuntimeConfig::startup_timeout_ms, kDefaulted),
            field("startup_retry_attempts", &RuntimeConfig::startup_retry_attempts, kDefaulted),
            field("startup_retry_backoff_ms", &RuntimeConfig::startup_retry_backoff_ms, kDefaulted),
            field("restart_cooldown_ms", &RuntimeConfig::restart_cooldown_ms, kDefaulted),
            field("python_path", &RuntimeConfig::python_path, kDefaulted),
            field("comfyui_main_path", &RuntimeConfig::comfyui_main_path, kDefaulted),
            field("comfyui_working_dir", &RuntimeConfig::comfyui_working_dir, kDefaulted),
        }};
    return descriptor;
}

const json::RecordDescriptor<InstallerConfig>& InstallerConfig::descriptor() {
    constexpr auto kDefaulted = Presence::Defaulted;
    static const json::RecordDescriptor<InstallerConfig> descriptor{
        "InstallerConfig",
        {
            field("pip_index_url", &InstallerConfig::pip_index_url, kDefaulted),
            field("pip_extra_index_urls", &InstallerConfig::pip_extra_index_urls, kDefaulted),
            field("pip_trusted_hosts", &InstallerConfig::pip_trusted_hosts, kDefaulted),
            field("download_retry_attempts", &InstallerConfig::download_retry_attempts, kDefaulted),
            field("download_retry_backoff_ms", &InstallerConfig::download_retry_backoff_ms, kDefaulted),
            field("download_temp_extension", &InstallerConfig::download_temp_extension, kDefaulted),
        }};
    return descriptor;
}

// The first three entries are whole sections, each described by its own descriptor above; the
// others are plain values at the top level of the file.
const json::RecordDescriptor<AppConfig>& AppConfig::descriptor() {
    constexpr auto kDefaulted = Presence::Defaulted;
    static const json::RecordDescriptor<AppConfig> descriptor{
        "AppConfig",
        {
            field("scheduler", &AppConfig::scheduler, kDefaulted),
            field("runtime", &AppConfig::runtime, kDefaulted),
            field("installer", &AppConfig::installer, kDefaulted),
            field("comfyui_base_url", &AppConfig::comfyui_base_url, kDefaulted),
            field("comfyui_poll_interval_ms", &AppConfig::comfyui_poll_interval_ms, kDefaulted),
            field("comfyui_timeout_ms", &AppConfig::comfyui_timeout_ms, kDefaulted),
            field("cloud_api_base_url", &AppConfig::cloud_api_base_url, kDefaulted),
            field("cloud_task_poll_interval_ms", &AppConfig::cloud_task_poll_interval_ms, kDefaulted),
            field("cloud_task_timeout_ms", &AppConfig::cloud_task_timeout_ms, kDefaulted),
        }};
    return descriptor;
}

// The member initialisers supply everything but the port, which stays 18188 unless the environment
// gives another.
RuntimeConfig RuntimeConfig::defaults() {
    RuntimeConfig runtime;
    if (auto port = comfyui_port_from_env()) runtime.comfyui_port = *port;
    return runtime;
}

AppConfig AppConfig::defaults() {
    AppConfig config;
    // Must come before the address below, which is built from this port so that the two agree:
    // with COMFYUI_PORT=9000 both use 9000.
    config.runtime = RuntimeConfig::defaults();
    config.comfyui_base_url = config::comfyui_base_url("127.0.0.1", config.runtime.comfyui_port);
    // Taken exactly as set, even when empty.
    config.cloud_api_base_url = env_text("CLOUD_API_BASE_URL").value_or("http://127.0.0.1:3001/api");
    return config;
}

Result<fs::path> app_config_path() { return local_folder(app_root()) / "app_config.json"; }

Result<AppConfig> AppConfig::load() { return load_from(TRY(app_config_path())); }

namespace {

// Reads the whole file in pieces of up to 16384 bytes until read returns 0, which marks the end.
// An empty file gives an empty text here and is left for the parser to judge.
Result<std::string> read_config_text(const fs::path& file) {
    platform::UniqueFd descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!descriptor) return fail("failed to read app config: {}", platform::os_error_text(errno));
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t count = ::read(descriptor.get(), buffer, sizeof buffer);
        if (count == 0) break;
        if (count < 0) {
            // A signal arrived before any byte was read; nothing is lost, so the same read is
            // tried again.
            if (errno == EINTR) continue;
            return fail("failed to read app config: {}", platform::os_error_text(errno));
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    // Checked once over the whole text and not per piece, because a multi-byte character may be
    // split between two reads.
    if (!platform::is_valid_utf8(text)) return Error{"failed to read app config: stream did not contain valid UTF-8"};
    return text;
}

// Compares the whole address, so one with a trailing slash or a path does not match and is left as
// stored.
bool is_legacy_local_address(std::string_view address) {
    return platform::equals_ignore_ascii_case(address, "http://127.0.0.1:8188") ||
           platform::equals_ignore_ascii_case(address, "http://localhost:8188");
}

// Earlier versions ran the local server on 8188; move a stored address of
// that form to the current port.
void move_legacy_port(AppConfig& config) {
    // Both the port and the address must have the old form. Port 8188 with an address on another
    // machine is a deliberate choice and stays untouched.
    if (config.runtime.comfyui_port != 8188 || !is_legacy_local_address(config.comfyui_base_url)) return;
    config.runtime.comfyui_port = 18188;
    config.comfyui_base_url = comfyui_base_url(config.runtime.comfyui_host, 18188);
}

// The port is applied again although defaults() already used it, since the file may have replaced
// it in between. A non-blank COMFYUI_BASE_URL decides the address by itself, even when
// COMFYUI_PORT names a different port. With the port alone, the address is rebuilt from host and
// port, replacing a stored one.
void apply_environment_overrides(AppConfig& config) {
    auto port = comfyui_port_from_env();
    if (port) config.runtime.comfyui_port = *port;
    auto address = env_text("COMFYUI_BASE_URL");
    // An address of white space alone counts as unset, so the port branch below still gets its
    // turn.
    if (address && !platform::trim_white_space(*address).empty()) {
        config.comfyui_base_url = std::string(platform::trim_white_space(*address));
    } else if (port) {
        config.comfyui_base_url = comfyui_base_url(config.runtime.comfyui_host, config.runtime.comfyui_port);
    }
}

void drop_builtin_index_copies(InstallerConfig& installer) {
    if (installer.pip_index_url && platform::trim_white_space(*installer.pip_index_url) == kBuiltinPipIndexUrl)
        installer.pip_index_url.reset();
    // Cleared only when the built-in host is the sole entry; a list that also names another host
    // is kept whole, built-in host included.
    if (installer.pip_trusted_hosts.size() == 1 &&
        platform::trim_white_space(installer.pip_trusted_hosts.front()) == kBuiltinPipTrustedHost)
        installer.pip_trusted_hosts.clear();
}

// The runtime's folders and programs are made from these texts; one that
// holds a NUL would name another file, so the configuration is refused as
// one that does not parse.
Status check_runtime_paths(const RuntimeConfig& runtime) {
    // The optional element type lets plain and optional members share one table. The key is there
    // only to name the offending setting in the error.
    const std::pair<std::string_view, const std::optional<std::string>> texts[] = {
        {"runtime_root", runtime.runtime_root},
        {"data_root", runtime.data_root},
        {"env_name", runtime.env_name},
        {"python_path", runtime.python_path},
        {"comfyui_main_path", runtime.comfyui_main_path},
        {"comfyui_working_dir", runtime.comfyui_working_dir},
        {"bundle_source", runtime.bundle_source},
    };
    for (const auto& [key, text] : texts) {
        // An unset optional path has nothing to check; plain members always hold a value and so
        // are always checked.
        if (!text) continue;
        if (auto path = platform::path_from_text(*text); !path)
            return fail("failed to parse app config: runtime.{}: {}", key, path.message());
    }
    return ok();
}

}  // namespace

Result<AppConfig> AppConfig::load_from(const fs::path& file) {
    // Starting from the defaults means a missing file still yields a complete configuration, which
    // then passes through the same final steps.
    AppConfig config = defaults();
    struct stat metadata {};
    if (::stat(file.c_str(), &metadata) == 0) {
        std::string text = TRY(read_config_text(file));
        // The defaults are moved into the reader as the base for the file's values. config must
        // not be read again until the parsed result is assigned back; the failure path returns
        // before that.
        auto parsed = json::read_text<AppConfig>(text, std::move(config));
        if (!parsed) return fail("failed to parse app config: {}", parsed.message());
        config = std::move(parsed).value();
        // Checking here is enough: the built-in paths are fixed texts, and the steps below change
        // only the port, the address and the installer section.
        TRY(check_runtime_paths(config.runtime));
    }
    // Has to run before the environment overrides. With COMFYUI_PORT=8188 and an old local
    // address, this moves the port to 18188 and the override then restores 8188; in the reverse
    // order the requested port would be lost.
    move_legacy_port(config);
    apply_environment_overrides(config);
    drop_builtin_index_copies(config.installer);
    return config;
}

}  // namespace vantro::infra::config
