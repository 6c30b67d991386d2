/*
 * Starts ComfyUI as a child process under the runtime's Python. `resolve_runtime_paths` settles
 * the interpreter, script, working folder and extra variables; `spawn_comfyui` takes that result,
 * empties the two log files, runs the script with `--help` to learn which manager flags it knows,
 * and launches it with the arguments and environment built by the two helpers. Failures to
 * resolve, open the logs or launch are returned, while a failed probe merely leaves the flags out.
 */
#include "infra/runtime/comfyui_launch.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>

#include "infra/config/app_config.h"
#include "infra/config/paths.h"
#include "infra/logging/logging.h"
#include "infra/pip_mirror.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace vantro::infra::runtime::comfyui_launch {
namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

// Logs under the process manager's target, not one named after this namespace, so a filter on log
// targets has to name `process_manager`.
const logging::Logger& comfyui_launch_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::infra::runtime::process_manager");
    return logger;
}

// A lookup that fails, for instance for lack of permission, counts as missing and does not throw.
bool path_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

Result<UniqueFd> create_log_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return Error{platform::os_error_text(errno)};
    return fd;
}

struct ManagerOptions {
    bool enable_manager = false;
    bool enable_manager_legacy_ui = false;
};

// Asked anew at every start, so an updated runtime gets the options it now has.
ManagerOptions probe_manager_options(const RuntimePaths& paths) {
    // The script's own help says what it accepts; passing a flag it does not know could make it
    // quit at launch. If the probe yields no result, neither flag is passed.
    auto finished = platform::run_child(platform::capturing_output(paths.python, {paths.main_script.string(), "--help"}));
    if (!finished) {
        comfyui_launch_log()->warn("ComfyUI --help probe failed (skip manager CLI flags): {}", finished.message());
        return {};
    }
    std::string help = platform::to_utf8_lossy(finished->standard_output) + platform::to_utf8_lossy(finished->standard_error);
    return {help_mentions(help, "--enable-manager"), help_mentions(help, "--enable-manager-legacy-ui")};
}

}  // namespace

fs::path logs_dir(const config::AppConfig& config) { return config::resolve_data_root(config.runtime) / "logs"; }

Result<RuntimePaths> resolve_runtime_paths(const config::AppConfig& config, platform::Environment env_overrides) {
    const auto& runtime = config.runtime;
    // A path resolved from the configuration wins even when it is missing on disk: the check below
    // then fails, and the managed default is not tried in its place.
    fs::path python = config::resolve_python_path(runtime).value_or(config::python_executable(runtime));
    if (!path_exists(python)) return fail("managed runtime python not found: {}", python.string());
    fs::path main_script = config::resolve_comfyui_main_path(runtime).value_or(config::comfyui_main_path(runtime));
    if (!path_exists(main_script)) return fail("managed runtime comfyui main.py not found: {}", main_script.string());
    fs::path working_dir;
    if (auto configured = config::resolve_comfyui_working_dir(runtime)) {
        working_dir = *configured;
    } else {
        // For /r/comfyui/main.py the working folder is /r/comfyui; a bare "main.py" has no parent
        // and is refused.
        if (!main_script.has_parent_path()) return fail("failed to resolve comfyui working directory");
        working_dir = main_script.parent_path();
    }
    return RuntimePaths{std::move(python), std::move(main_script), std::move(working_dir), std::move(env_overrides)};
}

// Looks for a line that begins with the option once trimmed, the way a help text lists its
// options; a mention in the middle of a line does not count.
bool help_mentions(std::string_view help_text, std::string_view option) {
    std::size_t start = 0;
    while (start <= help_text.size()) {
        std::size_t end = help_text.find('\n', start);
        std::string_view line = help_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        line = platform::trim_white_space(line);
        if (line.starts_with(option)) {
            std::string_view rest = line.substr(option.size());
            // The option must end here, or `--enable-manager` would be found in a line for
            // `--enable-manager-legacy-ui`, where the rest is "-legacy-ui".
            if (rest.empty() || rest.front() == ',' || rest.front() == ' ' || rest.front() == '\t') return true;
        }
        // `npos + 1` wraps to 0, so without this exit the scan would start over and never end.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

// The script comes first because the interpreter is passed separately as the program. `--cpu` is
// part of every launch, and the manager flags follow it when enabled.
std::vector<std::string> comfyui_arguments(const config::AppConfig& config, const RuntimePaths& paths,
                                           Manager manager, ManagerLegacyUi legacy_ui) {
    std::vector<std::string> arguments{paths.main_script.string(), "--listen", config.runtime.comfyui_host,
                                       "--port", std::to_string(config.runtime.comfyui_port), "--cpu"};
    if (manager == Manager::Enabled) arguments.push_back("--enable-manager");
    if (legacy_ui == ManagerLegacyUi::Enabled) arguments.push_back("--enable-manager-legacy-ui");
    return arguments;
}

// Later layers replace earlier ones: inherited variables, PYTHONNOUSERSITE, the pip index, then
// `env_overrides`, which has the last word on a name. PYTHONNOUSERSITE keeps packages in the
// user's home folder from shadowing those of the runtime.
platform::Environment comfyui_environment(const config::AppConfig& config, const RuntimePaths& paths) {
    platform::Environment environment = platform::current_environment();
    environment["PYTHONNOUSERSITE"] = "1";
    for (const auto& [name, value] : pip_mirror::index_env(config.installer)) environment[name] = value;
    for (const auto& [name, value] : paths.env_overrides) environment[name] = value;
    return environment;
}

Result<platform::Child> spawn_comfyui(const config::AppConfig& config, const RuntimePaths& paths) {
    const fs::path logs = logs_dir(config);
    std::error_code error;
    fs::create_directories(logs, error);
    if (error) return fail("failed to create runtime logs dir: {}", platform::os_error_text(error));
    const fs::path stdout_path = logs / "comfyui.stdout.log";
    const fs::path stderr_path = logs / "comfyui.stderr.log";
    // Both logs are opened before the probe and the launch, so an unwritable folder is reported
    // before a process is started. The previous start's output is gone even if this start fails
    // later.
    auto stdout_log = create_log_file(stdout_path);
    if (!stdout_log) return fail("failed to create comfyui stdout log: {}", stdout_log.message());
    auto stderr_log = create_log_file(stderr_path);
    if (!stderr_log) return fail("failed to create comfyui stderr log: {}", stderr_log.message());

    ManagerOptions options = probe_manager_options(paths);
    if (options.enable_manager || options.enable_manager_legacy_ui) {
        comfyui_launch_log()->info("ComfyUI manager CLI: --enable-manager={} --enable-manager-legacy-ui={}", options.enable_manager,
                    options.enable_manager_legacy_ui);
    } else {
        comfyui_launch_log()->info("ComfyUI manager CLI flags omitted (legacy custom_nodes/ComfyUI-Manager or old ComfyUI)");
    }
    comfyui_launch_log()->info("ComfyUI will run in CPU mode (--cpu)");

    platform::ChildSpec command;
    command.program = paths.python;
    command.arguments =
        comfyui_arguments(config, paths, options.enable_manager ? Manager::Enabled : Manager::Omitted,
                          options.enable_manager_legacy_ui ? ManagerLegacyUi::Enabled : ManagerLegacyUi::Omitted);
    command.working_folder = paths.working_dir;
    const platform::Environment environment = comfyui_environment(config, paths);
    command.environment.assign(environment.begin(), environment.end());
    // Emptied above; appended to from here on.
    command.standard_output = platform::ChildOutput::append_to(stdout_path);
    command.standard_error = platform::ChildOutput::append_to(stderr_path);
    command.on_drop = platform::OnDrop::Leave;
    comfyui_launch_log()->info("spawning ComfyUI: python={} main={} cwd={} listen={}:{} env_overrides={}", paths.python.string(),
                paths.main_script.string(), paths.working_dir.string(), config.runtime.comfyui_host,
                config.runtime.comfyui_port, paths.env_overrides.size());
    comfyui_launch_log()->info("ComfyUI process logs: stdout={} stderr={}", stdout_path.string(), stderr_path.string());

    // Success means that the process was started; whether the server answers on its port is not
    // checked here.
    auto child = platform::Child::spawn(command);
    if (!child) {
        return fail("failed to start managed ComfyUI process with python={} main={}: {}", paths.python.string(),
                    paths.main_script.string(), child.message());
    }
    return std::move(child).value();
}

}  // namespace vantro::infra::runtime::comfyui_launch
