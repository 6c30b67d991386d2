// Child processes of the runtime (the ComfyUI server, its help probe, the
// runtime's Python for pip and checks, 7-Zip, ffmpeg) and the launch of the
// ComfyUI server itself. Every child is started from an argument vector with
// posix_spawn, never through a shell; its standard input is /dev/null and no
// descriptor of ours survives into it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vantro::infra::config {
struct AppConfig;
}

namespace vantro::infra::runtime::process_manager {

using Environment = std::map<std::string, std::string>;

// The process's own environment as a map (entries that are not NAME=VALUE are left out).
Environment current_environment();

struct Command {
    std::filesystem::path program;  // a path; never looked up in PATH
    std::vector<std::string> arguments;
    std::optional<std::filesystem::path> working_dir;  // none: the caller's
    std::optional<Environment> environment;             // none: the caller's
};

// "exit status: N" or "signal: N" of a wait status.
std::string exit_text(int wait_status);

// A started child that nobody has reaped yet. Moving transfers the duty to
// reap; dropping the handle leaves the process running (the server is meant
// to outlive a lost handle rather than be killed by accident).
class Child {
public:
    Child() = default;
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(Child&& other) noexcept : pid_(other.pid_), finished_(other.finished_) { other.pid_ = -1; }
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Without waiting: the exit text once the child has ended, none while it runs.
    Result<std::optional<std::string>> try_wait();
    // SIGKILL; an error (it has already ended) is ignored.
    void kill();
    // Waits until the child has ended and reaps it; returns its exit text.
    std::string wait();

private:
    pid_t pid_ = -1;
    std::optional<std::string> finished_;
};

// Starts `command` with standard output and standard error going to the two
// open descriptors (which stay open in the child only).
Result<Child> spawn_with_output(const Command& command, int stdout_fd, int stderr_fd);

struct Finished {
    int wait_status = 0;
    std::string exit_text;       // "exit status: 0"
    std::string standard_output;
    std::string standard_error;

    bool success() const;
    std::optional<int> exit_code() const;  // none when ended by a signal
};

// Runs `command` to its end with both outputs captured in full.
Result<Finished> run_captured(const Command& command);

// Runs `command` to its end with both outputs discarded.
Result<Finished> run_discarding(const Command& command);

// ---- The ComfyUI server ---------------------------------------------------

struct RuntimePaths {
    std::filesystem::path python;
    std::filesystem::path main_script;
    std::filesystem::path working_dir;
    Environment env_overrides;
};

Result<RuntimePaths> resolve_runtime_paths(const config::AppConfig& config, Environment env_overrides);

// True when a line of the help text, trimmed, is the option itself, or begins
// with it followed by "," or a blank.
bool help_mentions(std::string_view help_text, std::string_view option);

// The server's argument vector after the interpreter.
std::vector<std::string> comfyui_arguments(const config::AppConfig& config, const RuntimePaths& paths,
                                           bool enable_manager, bool enable_manager_legacy_ui);

// The server's environment: ours, then PYTHONNOUSERSITE=1, the package-index
// variables, then the overrides; a later entry of the same name wins.
Environment comfyui_environment(const config::AppConfig& config, const RuntimePaths& paths);

// Empties the two log files, probes `--help` for the manager options and
// starts the server with its output in the log files.
Result<Child> spawn_comfyui(const config::AppConfig& config, const RuntimePaths& paths);

std::filesystem::path logs_dir(const config::AppConfig& config);

}  // namespace vantro::infra::runtime::process_manager
