/*
 * Starts child processes, collects their results and, on top of that, launches the ComfyUI server.
 * Each start goes through spawn(), which is handed two descriptors for the child's output:
 * run_captured passes pipes and run_discarding passes /dev/null, and both block until the child
 * ends, while spawn_with_output returns a Child at once. For the server, resolve_runtime_paths
 * supplies the paths that spawn_comfyui needs; that one opens the logs, probes the help text
 * through run_captured and then starts the server through spawn_with_output.
 */
#include "infra/runtime/process_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "infra/config/app_config.h"
#include "infra/config/paths.h"
#include "infra/logging/logging.h"
#include "infra/pip_mirror.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

extern char** environ;

namespace vantro::infra::runtime::process_manager {
namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

const logging::Logger& log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::infra::runtime::process_manager");
    return logger;
}

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

std::vector<std::string> environment_entries(const Environment& environment) {
    std::vector<std::string> entries;
    entries.reserve(environment.size());
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    return entries;
}

// Every descriptor above standard error is closed in the child, so no file,
// socket or pipe of ours leaks into a server that outlives us.
Result<pid_t> spawn(const Command& command, int stdout_fd, int stderr_fd) {
    FileActions actions;
    // The child performs these actions in the order they are added. The output descriptors must be
    // copied to 1 and 2 before everything from 3 up is closed. The copies do not carry
    // close-on-exec, so they survive the exec although the pipes and log files are opened with it.
    int failed = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    if (failed == 0) failed = posix_spawn_file_actions_adddup2(actions.get(), stdout_fd, 1);
    if (failed == 0) failed = posix_spawn_file_actions_adddup2(actions.get(), stderr_fd, 2);
    if (failed == 0 && command.working_dir)
        failed = posix_spawn_file_actions_addchdir_np(actions.get(), command.working_dir->c_str());
    if (failed == 0) failed = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    if (failed != 0) return Error{platform::os_error_text(failed)};

    std::vector<std::string> argument_storage{command.program.string()};
    argument_storage.insert(argument_storage.end(), command.arguments.begin(), command.arguments.end());
    // The pointers are taken only once argument_storage is complete, since a vector that grows may
    // move its strings. argv[0] is the program path, and the list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& argument : argument_storage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment_storage;
    std::vector<char*> envp;
    // Without an environment in the command the child inherits ours; a given one replaces it
    // entirely, so a variable left out of it is absent in the child.
    char** env = environ;
    if (command.environment) {
        environment_storage = environment_entries(*command.environment);
        for (auto& entry : environment_storage) envp.push_back(entry.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    // A child must not start with the stop signals blocked that the
    // application blocks in all of its threads.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default in case
    // it is ignored here.
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, and it takes the program path
    // as given, without a search through PATH.
    failed = posix_spawn(&pid, command.program.c_str(), actions.get(), &attributes, argv.data(), env);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) return Error{platform::os_error_text(failed)};
    return pid;
}

Result<UniqueFd> open_null_for_writing() {
    UniqueFd fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!fd) return Error{platform::os_error_text(errno)};
    return fd;
}

std::string wait_for(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exit_text(status);
}

// Reads both pipes until both are closed; neither output can fill its pipe
// and stall the child while the other is being read.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    // A pipe that has ended gets the descriptor -1, which poll passes over, and open_count falls
    // from 2 to 0 as both end. Any event leads to a read, because a hang-up may come with bytes
    // still in the pipe; only a read of 0 or a real error ends it.
    std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
    std::array<std::string*, 2> sinks{&out, &err};
    std::array<char, 16 * 1024> buffer;
    int open_count = 2;
    while (open_count > 0) {
        int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (std::size_t index = 0; index < fds.size(); ++index) {
            if (fds[index].fd < 0 || fds[index].revents == 0) continue;
            ssize_t count = ::read(fds[index].fd, buffer.data(), buffer.size());
            if (count > 0) {
                sinks[index]->append(buffer.data(), static_cast<std::size_t>(count));
                continue;
            }
            if (count < 0 && errno == EINTR) continue;
            fds[index].fd = -1;
            --open_count;
        }
    }
}

}  // namespace

Environment current_environment() {
    Environment environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // The split is at the first "=", so "A=b=c" gives the name A and the value "b=c". Entries
        // without "=" or with an empty name are skipped.
        auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

// Takes the raw status from waitpid, not an exit code: a child that returned 3 gives "exit status:
// 3", one ended by SIGKILL gives "signal: 9".
std::string exit_text(int wait_status) {
    if (WIFEXITED(wait_status)) return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) return fmt::format("signal: {}", WTERMSIG(wait_status));
    return fmt::format("wait status: {}", wait_status);
}

Child& Child::operator=(Child&& other) noexcept {
    // Without this test, assigning a handle to itself would set its own pid to -1. After a move
    // the other handle's kill() does nothing, as it no longer has a pid.
    if (this != &other) {
        pid_ = other.pid_;
        finished_ = std::move(other.finished_);
        other.pid_ = -1;
    }
    return *this;
}

// Has three results: an error, an empty optional while the child still runs, and the text of its
// end. The text is kept in finished_ because a child can be reaped only once; later calls answer
// from there.
Result<std::optional<std::string>> Child::try_wait() {
    if (finished_) return finished_;
    if (pid_ <= 0) return Error{"no child process"};
    int status = 0;
    pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped < 0) return Error{platform::os_error_text(errno)};
    if (reaped == 0) return std::optional<std::string>{};
    finished_ = exit_text(status);
    return finished_;
}

void Child::kill() {
    // Once the child is reaped the system may give its number to another process, so a finished
    // child is not signalled. A killed child still has to be collected with wait() or try_wait().
    if (pid_ > 0 && !finished_) ::kill(pid_, SIGKILL);
}

std::string Child::wait() {
    if (finished_) return *finished_;
    if (pid_ <= 0) return "no child process";
    int status = 0;
    if (::waitpid(pid_, &status, 0) < 0) {
        if (errno == EINTR) return wait();
        return platform::os_error_text(errno);
    }
    finished_ = exit_text(status);
    return *finished_;
}

Result<Child> spawn_with_output(const Command& command, int stdout_fd, int stderr_fd) {
    return Child(TRY(spawn(command, stdout_fd, stderr_fd)));
}

bool Finished::success() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

// A child ended by a signal has no exit code, which callers must tell apart from an exit code of
// 0.
std::optional<int> Finished::exit_code() const {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    return std::nullopt;
}

Result<Finished> run_captured(const Command& command) {
    std::array<int, 2> out_pipe{-1, -1};
    std::array<int, 2> err_pipe{-1, -1};
    if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0) return Error{platform::os_error_text(errno)};
    UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe.data(), O_CLOEXEC) != 0) return Error{platform::os_error_text(errno)};
    UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

    pid_t pid = TRY(spawn(command, out_write.get(), err_write.get()));
    // Our write ends must be closed before drain(): a pipe ends only when no writer is left, so
    // with them open the reading would never finish. For the same reason, a process started by the
    // child that keeps the output open holds this call up.
    out_write.reset();
    err_write.reset();
    Finished finished;
    drain(out_read.get(), err_read.get(), finished.standard_output, finished.standard_error);
    finished.exit_text = wait_for(pid, finished.wait_status);
    return finished;
}

Result<Finished> run_discarding(const Command& command) {
    UniqueFd null_fd = TRY(open_null_for_writing());
    pid_t pid = TRY(spawn(command, null_fd.get(), null_fd.get()));
    null_fd.reset();
    Finished finished;
    finished.exit_text = wait_for(pid, finished.wait_status);
    return finished;
}

// ---- The ComfyUI server ---------------------------------------------------

namespace {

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
    // Runs the script with our own environment and folder, not those built for the server, and
    // blocks until it ends. The exit code is not looked at: the text decides, whichever stream it
    // came on.
    Command probe{paths.python, {paths.main_script.string(), "--help"}, std::nullopt, std::nullopt};
    auto finished = run_captured(probe);
    if (!finished) {
        log()->warn("ComfyUI --help probe failed (skip manager CLI flags): {}", finished.message());
        return {};
    }
    std::string help = platform::to_utf8_lossy(finished->standard_output) + platform::to_utf8_lossy(finished->standard_error);
    return {help_mentions(help, "--enable-manager"), help_mentions(help, "--enable-manager-legacy-ui")};
}

}  // namespace

fs::path logs_dir(const config::AppConfig& config) { return config::resolve_data_root(config.runtime) / "logs"; }

// The interpreter and the script are tested here, so a missing one is reported by its path before
// any log is touched. The path that was chosen is the one tested; there is no second try at the
// default place.
Result<RuntimePaths> resolve_runtime_paths(const config::AppConfig& config, Environment env_overrides) {
    const auto& runtime = config.runtime;
    fs::path python = config::resolve_python_path(runtime).value_or(config::python_executable(runtime));
    if (!path_exists(python)) return fail("managed runtime python not found: {}", python.string());
    fs::path main_script = config::resolve_comfyui_main_path(runtime).value_or(config::comfyui_main_path(runtime));
    if (!path_exists(main_script)) return fail("managed runtime comfyui main.py not found: {}", main_script.string());
    fs::path working_dir;
    if (auto configured = config::resolve_comfyui_working_dir(runtime)) {
        working_dir = *configured;
    } else {
        // A bare name such as "main.py" has no parent folder to run in.
        if (!main_script.has_parent_path()) return fail("failed to resolve comfyui working directory");
        working_dir = main_script.parent_path();
    }
    return RuntimePaths{std::move(python), std::move(main_script), std::move(working_dir), std::move(env_overrides)};
}

// The character after the option decides: looking for "--enable-manager", the line
// "--enable-manager-legacy-ui" leaves "-legacy-ui" and does not count, while "--enable-manager,
// -m" leaves a comma and does. An option further along a line, as in a usage summary, is not
// found.
bool help_mentions(std::string_view help_text, std::string_view option) {
    std::size_t start = 0;
    while (start <= help_text.size()) {
        std::size_t end = help_text.find('\n', start);
        std::string_view line = help_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        line = platform::trim_white_space(line);
        if (line.starts_with(option)) {
            std::string_view rest = line.substr(option.size());
            if (rest.empty() || rest.front() == ',' || rest.front() == ' ' || rest.front() == '\t') return true;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

std::vector<std::string> comfyui_arguments(const config::AppConfig& config, const RuntimePaths& paths,
                                           bool enable_manager, bool enable_manager_legacy_ui) {
    // The script comes first, because the interpreter hands what follows it to the script as its
    // arguments. "--cpu" is passed whatever the configuration holds.
    std::vector<std::string> arguments{paths.main_script.string(), "--listen", config.runtime.comfyui_host,
                                       "--port", std::to_string(config.runtime.comfyui_port), "--cpu"};
    if (enable_manager) arguments.push_back("--enable-manager");
    if (enable_manager_legacy_ui) arguments.push_back("--enable-manager-legacy-ui");
    return arguments;
}

Environment comfyui_environment(const config::AppConfig& config, const RuntimePaths& paths) {
    Environment environment = current_environment();
    // Keeps Python from adding the user's own site-packages folder, whose modules could otherwise
    // be loaded in place of the runtime's.
    environment["PYTHONNOUSERSITE"] = "1";
    for (const auto& [name, value] : pip_mirror::index_env(config.installer)) environment[name] = value;
    for (const auto& [name, value] : paths.env_overrides) environment[name] = value;
    return environment;
}

// The steps before the start can fail without leaving a server behind. The logs are emptied before
// the probe and the start, so a launch that fails there has already dropped the previous run's
// output.
Result<Child> spawn_comfyui(const config::AppConfig& config, const RuntimePaths& paths) {
    const fs::path logs = logs_dir(config);
    std::error_code error;
    fs::create_directories(logs, error);
    if (error) return fail("failed to create runtime logs dir: {}", platform::os_error_text(error));
    const fs::path stdout_path = logs / "comfyui.stdout.log";
    const fs::path stderr_path = logs / "comfyui.stderr.log";
    auto stdout_log = create_log_file(stdout_path);
    if (!stdout_log) return fail("failed to create comfyui stdout log: {}", stdout_log.message());
    auto stderr_log = create_log_file(stderr_path);
    if (!stderr_log) return fail("failed to create comfyui stderr log: {}", stderr_log.message());

    ManagerOptions options = probe_manager_options(paths);
    if (options.enable_manager || options.enable_manager_legacy_ui) {
        log()->info("ComfyUI manager CLI: --enable-manager={} --enable-manager-legacy-ui={}", options.enable_manager,
                    options.enable_manager_legacy_ui);
    } else {
        log()->info("ComfyUI manager CLI flags omitted (legacy custom_nodes/ComfyUI-Manager or old ComfyUI)");
    }
    log()->info("ComfyUI will run in CPU mode (--cpu)");

    Command command{paths.python,
                    comfyui_arguments(config, paths, options.enable_manager, options.enable_manager_legacy_ui),
                    paths.working_dir, comfyui_environment(config, paths)};
    log()->info("spawning ComfyUI: python={} main={} cwd={} listen={}:{} env_overrides={}", paths.python.string(),
                paths.main_script.string(), paths.working_dir.string(), config.runtime.comfyui_host,
                config.runtime.comfyui_port, paths.env_overrides.size());
    log()->info("ComfyUI process logs: stdout={} stderr={}", stdout_path.string(), stderr_path.string());

    // The server writes through its own copies of the log descriptors, so it keeps logging after
    // ours are closed on return.
    auto child = spawn_with_output(command, stdout_log->get(), stderr_log->get());
    if (!child) {
        return fail("failed to start managed ComfyUI process with python={} main={}: {}", paths.python.string(),
                    paths.main_script.string(), child.message());
    }
    return std::move(child).value();
}

}  // namespace vantro::infra::runtime::process_manager
