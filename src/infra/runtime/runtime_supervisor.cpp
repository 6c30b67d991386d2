/*
 * Starts, watches, restarts and stops the ComfyUI child process and reports each step to the
 * journal. A start prepares the files, looks at what already answers on the port, launches the
 * child if needed and polls until that child answers. A refresh observes the server, judges what
 * was seen, stores the result and may start a recovery. `mutex_` guards the child, the environment
 * overrides and the two flags for a running start and a shutdown, while `changed_` wakes those
 * waiting on the flags. Functions ending in `_in_turn` need a `StartTurn` held by the caller.
 */
#include "infra/runtime/runtime_supervisor.h"

#include <charconv>
#include <chrono>
#include <cstdlib>

#include "infra/config/paths.h"
#include "infra/logging/logging.h"
#include "infra/pip_mirror.h"
#include "infra/runtime/bootstrap.h"
#include "infra/runtime/port_cleanup.h"
#include "infra/runtime/python_deps.h"

namespace vantro::infra::runtime {
using namespace std::chrono_literals;

namespace {

const logging::Logger& supervisor_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::infra::runtime");
    return logger;
}

const char* bool_word(bool value) { return value ? "true" : "false"; }

Error shutting_down_error() { return Error{std::string(kShuttingDownMessage)}; }

// The port of a server address on the loopback address in numeric form, as
// the local server's is ("http://127.0.0.1:18188"); none for any other.
std::optional<std::uint16_t> numeric_loopback_port(std::string_view address) {
    constexpr std::string_view kPrefix = "http://127.0.0.1:";
    if (!address.starts_with(kPrefix)) return std::nullopt;
    address.remove_prefix(kPrefix.size());
    while (address.ends_with('/')) address.remove_suffix(1);
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(address.data(), address.data() + address.size(), port);
    // A number above 65535 does not fit the type and comes back as an error, so it gives none as
    // well.
    if (error != std::errc() || end != address.data() + address.size() || port == 0) return std::nullopt;
    return port;
}

// With a proxy in the environment the health request goes to the proxy,
// not straight to the port.
bool proxy_in_environment() {
    // An empty variable counts as not set.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

constexpr std::string_view kExitedMessage = "应用托管的 ComfyUI 进程已退出，等待自动恢复或手动重试。";

}  // namespace

// Held for a whole start; waits while another start has the turn.
class RuntimeSupervisor::StartTurn {
public:
    explicit StartTurn(RuntimeSupervisor& supervisor) : supervisor_(supervisor) {
        std::unique_lock lock(supervisor_.mutex_);
        // A turn cannot be taken twice by one thread: the second would wait here for itself. A
        // shutdown does not end this wait either; the waiter gets its turn later and the start
        // then fails on its own check.
        supervisor_.changed_.wait(lock, [&] { return !supervisor_.start_running_; });
        supervisor_.start_running_ = true;
    }
    ~StartTurn() {
        {
            std::lock_guard lock(supervisor_.mutex_);
            supervisor_.start_running_ = false;
        }
        // Everyone is woken because sleepers wait on the same condition; waking just one could
        // pick a sleeper and leave the next start waiting.
        supervisor_.changed_.notify_all();
    }
    StartTurn(const StartTurn&) = delete;
    StartTurn& operator=(const StartTurn&) = delete;

private:
    RuntimeSupervisor& supervisor_;
};

RuntimeSupervisor::RuntimeSupervisor(const config::AppConfig& config, const http::Client& health_client,
                                     RuntimeJournal& journal, NodeClassCache& node_classes,
                                     const std::atomic<bool>& autostart_suppressed,
                                     platform::Environment env_overrides)
    : config_(config),
      health_client_(health_client),
      journal_(journal),
      node_classes_(node_classes),
      autostart_suppressed_(autostart_suppressed),
      manifest_(bootstrap::manifest_path(config.runtime)),
      env_overrides_(std::move(env_overrides)) {}

bool RuntimeSupervisor::is_healthy() const {
    // While the server is not known to answer (not installed, not started,
    // starting), a request through the client would be refused at its
    // connect after a hand-off to the client's thread and back: the kernel
    // says the same in one call. A server that answered last time is asked
    // as before; one that has begun to listen since sees an empty
    // connection before the request.
    if (!journal_.healthy() && !proxy_in_environment()) {
        if (auto port = numeric_loopback_port(config_.comfyui_base_url); port && loopback_refusal_.refused(*port))
            return false;
    }
    auto response = health_client_.send(http::Request::get(config_.comfyui_base_url + "/system_stats"));
    // Any answer outside 400 to 599 counts as healthy, so 200 and 302 do, while 404 and 503 do
    // not; no answer at all is unhealthy.
    return response && !(response->status >= 400 && response->status <= 599);
}

// ---- the child and the environment ----------------------------------------

Result<RuntimeSupervisor::ChildState> RuntimeSupervisor::check_child() {
    std::lock_guard lock(mutex_);
    if (!child_) return ChildState::None;
    auto ended = child_->try_wait();
    if (!ended) return fail("failed to inspect managed runtime process: {}", ended.message());
    if (!ended.value()) return ChildState::Running;
    // The ended child is forgotten here, so `Ended` is reported once and the next call says
    // `None`. A caller that needs the fact must keep it, as `observe` does in `exited`.
    child_.reset();
    return ChildState::Ended;
}

// Unlike `check_child` this leaves an ended child in place; the cleanup after a failed attempt
// removes it.
Result<std::optional<std::string>> RuntimeSupervisor::exit_of_child() {
    std::lock_guard lock(mutex_);
    if (!child_) return std::optional<std::string>{};
    auto ended = child_->try_wait();
    if (!ended) return fail("failed to inspect managed runtime process: {}", ended.message());
    if (!*ended) return std::optional<std::string>{};
    return std::optional<std::string>{(*ended)->text()};
}

std::optional<pid_t> RuntimeSupervisor::managed_pid() const {
    std::lock_guard lock(mutex_);
    if (!child_) return std::nullopt;
    return child_->pid();
}

Result<bool> RuntimeSupervisor::stop_managed_process() {
    std::optional<platform::Child> child;
    {
        std::lock_guard lock(mutex_);
        // The child is taken out under the lock but killed and waited for outside it, so status
        // calls are not held up. Of two callers at once only one gets the child. The reset is
        // needed because an optional that was moved from still holds a value.
        child = std::move(child_);
        child_.reset();
    }
    if (child) {
        child->kill();
        (void)child->wait();
        // The cached node classes came from the server that has just ended, and the next one may
        // offer others.
        node_classes_.invalidate();
    }
    return child.has_value();
}

Result<bool> RuntimeSupervisor::free_port() {
    // A server the runtime does not manage is somebody else's to stop.
    if (!config_.runtime.autostart_comfyui) return false;
    return port_cleanup::free_port(config_.runtime.comfyui_port,
                                   {config::resolve_runtime_root(config_.runtime), managed_pid()});
}

Status RuntimeSupervisor::set_env_overrides(platform::Environment overrides) {
    std::lock_guard lock(mutex_);
    // Reaches the server only at its next launch, which takes a copy of these values; a running
    // child keeps its environment.
    env_overrides_ = std::move(overrides);
    return ok();
}

platform::Environment RuntimeSupervisor::env_overrides() const {
    std::lock_guard lock(mutex_);
    return env_overrides_;
}

bool RuntimeSupervisor::using_external_overrides() const {
    return config_.runtime.python_path.has_value() || config_.runtime.comfyui_main_path.has_value();
}

// ---- shutdown ---------------------------------------------------------------

void RuntimeSupervisor::begin_shutdown() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a sleeper cannot check the flag, miss the notification and then
        // sleep its full time. It is never set back.
        shutting_down_ = true;
    }
    changed_.notify_all();
}

bool RuntimeSupervisor::shutting_down() const {
    std::lock_guard lock(mutex_);
    return shutting_down_;
}

bool RuntimeSupervisor::sleep_unless_shutting_down(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // The condition is checked again at each wake-up, so the end of another start does not cut the
    // sleep short. If the shutdown has already begun this returns true at once.
    return changed_.wait_for(lock, duration, [&] { return shutting_down_; });
}

// ---- start ------------------------------------------------------------------

Status RuntimeSupervisor::ensure_started() {
    StartTurn turn(*this);
    return ensure_started_in_turn();
}

Status RuntimeSupervisor::start_with_retries() {
    StartTurn turn(*this);
    return start_with_retries_in_turn();
}

Status RuntimeSupervisor::ensure_started_in_turn() {
    const auto& runtime = config_.runtime;
    // Checked only once the turn is held, which also stops a start that was still waiting when the
    // shutdown began.
    if (shutting_down()) return shutting_down_error();
    if (autostart_suppressed_.load()) {
        journal_.set_status(RuntimeState::Skipped, BootstrapStep::NotInstalled, Health::Unhealthy, Management::Unmanaged,
                            std::string(kNotInstalledMessage));
        return fail("本地 AI 引擎未安装，请从顶栏安装后再启动");
    }
    supervisor_log()->info("runtime ensure_started: base_url={} port={} autostart={} runtime_root={}", config_.comfyui_base_url,
                runtime.comfyui_port, bool_word(runtime.autostart_comfyui), config::resolve_runtime_root(runtime).string());
    TRY(prepare_runtime());

    // Two facts decide what follows. A child that answers is kept. An answer without a child comes
    // from a foreign server, which is reused with autostart off and removed with it on. With no
    // answer, a managed start follows if autostart is on, and otherwise the start fails.
    const bool has_child = TRY(check_child()) == ChildState::Running;
    const bool healthy = is_healthy();
    if (has_child && healthy) return keep_running_server();
    if (!has_child && healthy) {
        if (!runtime.autostart_comfyui) {
            journal_.set_status(RuntimeState::Ready, BootstrapStep::Ready, Health::Healthy, Management::Unmanaged,
                                "已复用现有 ComfyUI（未启用 autostart）");
            return ok();
        }
        supervisor_log()->info("ComfyUI port {} is in use without a managed child; stopping listeners so the app owns the runtime",
                    runtime.comfyui_port);
        TRY(free_port());
        // Gives the system time to release the port before our own server tries to bind it.
        if (sleep_unless_shutting_down(800ms)) return shutting_down_error();
    }
    if (runtime.autostart_comfyui) return start_managed_server();
    return fail_start("ComfyUI runtime is not running and runtime.autostart_comfyui is disabled");
}

// The runtime's files are in place and its pip points at the configured index.
Status RuntimeSupervisor::prepare_runtime() {
    const auto& runtime = config_.runtime;
    // This also marks the status unhealthy, so the health check that follows a preparation may try
    // the quick port probe before sending a request.
    journal_.set_status(RuntimeState::Preparing, BootstrapStep::EnsuringRuntime, Health::Unhealthy, Management::Unmanaged,
                        "正在准备本地 ComfyUI Runtime");
    if (auto bootstrapped = bootstrap::bootstrap_runtime(runtime); !bootstrapped) {
        supervisor_log()->warn("runtime ensure_started: bootstrap failed: {}", bootstrapped.message());
        journal_.set_status(RuntimeState::Failed, BootstrapStep::Failed, Health::Unhealthy, Management::Unmanaged,
                            bootstrapped.message());
        return bootstrapped;
    }
    // The steps after this one start processes; an exit that began meanwhile wants none of them.
    if (shutting_down()) return shutting_down_error();
    // A failure here is only logged: the start does not depend on the configured index, unlike the
    // bootstrap above, which ends it.
    if (auto configured = pip_mirror::configure_runtime_pip(runtime, config_.installer); !configured)
        supervisor_log()->warn("runtime ensure_started: pip mirror config skipped: {}", configured.message());
    return ok();
}

// Our server answers; it is started again only when its numpy/torch stack had to be repaired.
Status RuntimeSupervisor::keep_running_server() {
    bool repaired = TRY(python_deps::ensure_numpy_torch_stack(config_));
    if (repaired) {
        supervisor_log()->info("runtime numpy/torch stack repaired; restarting managed ComfyUI");
        TRY(stop_managed_process());
        // The caller already holds the turn, so the public `start_with_retries` would wait forever
        // here.
        TRY(start_with_retries_in_turn());
    }
    journal_.set_status(RuntimeState::Ready, BootstrapStep::Ready, Health::Healthy, Management::Managed,
                        "本地 ComfyUI 运行中（应用托管）");
    return ok();
}

Status RuntimeSupervisor::start_managed_server() {
    // Done before the launch, so the new server loads the packages as they are after any repair.
    TRY(python_deps::ensure_numpy_torch_stack(config_));
    TRY(start_with_retries_in_turn());
    journal_.set_status(RuntimeState::Ready, BootstrapStep::Ready, Health::Healthy, Management::Managed,
                        "本地 ComfyUI 已由应用托管启动");
    return ok();
}

Status RuntimeSupervisor::start_with_retries_in_turn() {
    const auto& runtime = config_.runtime;
    // A setting of 0 still gives one attempt. With 3 there are up to three launches and two pauses
    // between them, none after the last.
    const std::uint32_t max_attempts = std::max<std::uint32_t>(runtime.startup_retry_attempts, 1);
    supervisor_log()->info("runtime start_with_retries: max_attempts={}", max_attempts);
    std::optional<std::string> last_error;
    for (std::uint32_t attempt = 1; attempt <= max_attempts; ++attempt) {
        announce_attempt(attempt, max_attempts);
        auto outcome = attempt_start();
        if (outcome) return ok();
        last_error = outcome.message();
        // Clears away a child that hangs or has ended; otherwise the next attempt would find it
        // still running and wait on it instead of launching a new one.
        TRY(stop_managed_process());
        if (shutting_down()) break;
        const bool last_attempt = attempt == max_attempts;
        if (!last_attempt && sleep_unless_shutting_down(std::chrono::milliseconds(runtime.startup_retry_backoff_ms)))
            break;
    }
    // A shutdown also leaves the loop this way, so the status ends as failed with the error of the
    // last attempt.
    return fail_start(last_error.value_or("managed ComfyUI failed to start"));
}

void RuntimeSupervisor::announce_attempt(std::uint32_t attempt, std::uint32_t max_attempts) {
    journal_.set_status(RuntimeState::Preparing, BootstrapStep::StartingProcess, Health::Unhealthy, Management::Unmanaged,
                        fmt::format("正在启动本地 ComfyUI 进程，第 {}/{} 次尝试", attempt, max_attempts));
}

Status RuntimeSupervisor::attempt_start() {
    TRY(launch_unless_running());
    journal_.set_status(RuntimeState::Preparing, BootstrapStep::WaitingHealthcheck, Health::Unhealthy, Management::Managed,
                        "ComfyUI 已启动，正在等待健康检查通过");
    return wait_until_healthy();
}

Status RuntimeSupervisor::launch_unless_running() {
    // A child that runs but does not answer yet is kept, and the caller goes on to wait for its
    // health.
    if (TRY(check_child()) == ChildState::Running) return ok();
    if (shutting_down()) return shutting_down_error();
    auto paths = TRY(comfyui_launch::resolve_runtime_paths(config_, env_overrides()));
    auto child = TRY(comfyui_launch::spawn_comfyui(config_, paths));
    {
        std::lock_guard lock(mutex_);
        // A shutdown that began during the spawn has stopped every child it
        // could see already; this one it could not.
        if (!shutting_down_) {
            // Storing the child and reading the flag under one lock leaves no gap: either the
            // shutdown was seen here, or the child is in place before the flag is set and the stop
            // that follows can find it.
            child_ = std::move(child);
            return ok();
        }
    }
    // Never stored in `child_`, so nobody else could end this process; it has to be stopped here.
    child.kill();
    (void)child.wait();
    return shutting_down_error();
}

// Another program that still holds the port answers the health check as
// well; the start has succeeded only when the listener is our child.
bool RuntimeSupervisor::answered_by_child() {
    auto pid = managed_pid();
    if (!pid) return false;
    // When the owner of the port cannot be determined, the answer counts as the child's, so a
    // failed lookup does not turn a working start into a timeout.
    return port_cleanup::listener_belongs_to(config_.runtime.comfyui_port, *pid).value_or(true);
}

Status RuntimeSupervisor::wait_until_healthy() {
    const auto& runtime = config_.runtime;
    const std::string& base_url = config_.comfyui_base_url;
    // Used in log lines only: 500 ms is shown as 1 s, while the limit itself stays at 500 ms.
    const std::uint64_t shown_seconds = std::max<std::uint64_t>(runtime.startup_timeout_ms / 1000, 1);
    const auto started = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(runtime.startup_timeout_ms);
    supervisor_log()->info("runtime healthcheck: waiting for {} (timeout {}s, interval {}ms)", base_url, shown_seconds,
                runtime.healthcheck_interval_ms);
    std::uint64_t last_logged = 0;
    while (true) {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        // Checked before the health request, so a limit of 0 fails without asking the server even
        // once.
        if (elapsed >= limit) {
            supervisor_log()->warn("runtime healthcheck: timed out after {}s at {}", shown_seconds, base_url);
            return fail("timed out waiting for managed ComfyUI runtime at {}", base_url);
        }
        if (is_healthy() && answered_by_child()) {
            supervisor_log()->info("runtime healthcheck: ready after {:.1f}s",
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            return ok();
        }
        const auto whole = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
        // Logs about every five seconds whatever the poll interval. If a poll falls at 7 s, the
        // next line comes at 12 s or later.
        if (whole >= last_logged + 5) {
            supervisor_log()->info("runtime healthcheck: still waiting ({}s / {}s) — see comfyui.stderr.log", whole, shown_seconds);
            last_logged = whole;
        }
        // Without this a server that crashes at once would be noticed only when the time limit ran
        // out. A failed look at the process is ignored and the polling goes on.
        auto ended = exit_of_child();
        if (ended && ended.value()) return fail("managed ComfyUI process exited before ready: {}", *ended.value());
        // The exit may have stopped the child already; waiting on for the
        // start's whole time limit would only hold the exit up.
        if (sleep_unless_shutting_down(std::chrono::milliseconds(runtime.healthcheck_interval_ms)))
            return shutting_down_error();
    }
}

Status RuntimeSupervisor::fail_start(std::string text) {
    // The journal gets a copy of the text, since the same words are moved into the returned error
    // afterwards.
    journal_.set_status(RuntimeState::Failed, BootstrapStep::Failed, Health::Unhealthy, Management::Unmanaged, text);
    return Error{std::move(text)};
}

// ---- watch and restart --------------------------------------------------------

Result<RuntimeStatus> RuntimeSupervisor::refresh(AutoRestart auto_restart) {
    Observation observation = TRY(observe());
    judge(observation);
    const RuntimeStatus& status = observation.status;
    // Stored before any recovery, so the failure is on record and visible while the restart is
    // still running.
    journal_.store(status);
    if (status.state == RuntimeState::Skipped) return std::move(observation.status);
    if (auto_restart == AutoRestart::Never || !may_restart(status, observation.healthy))
        return std::move(observation.status);
    auto restarted = restart_after_failure();
    if (restarted) return restarted;
    // A failed recovery is still a successful refresh: the caller gets a status that carries the
    // message, not an error.
    return journal_.fail_restart(restarted.message());
}

Result<RuntimeSupervisor::Observation> RuntimeSupervisor::observe() {
    // Starts from the stored status, so whatever is not looked at again, such as the restart count
    // and the message, carries over.
    Observation observation{journal_.status()};
    // A stored `Skipped` stays in force even after the flag is cleared, until a start sets another
    // state.
    observation.skipped = autostart_suppressed_.load() || observation.status.state == RuntimeState::Skipped;
    // A skipped runtime is reported unhealthy whatever answers on its port.
    observation.healthy = !observation.skipped && is_healthy();
    auto manifest = TRY(manifest_.load());
    observation.status.healthy = observation.healthy;
    observation.status.last_checked_at = unix_now_secs();
    apply_manifest(observation.status, manifest);
    observation.status.using_external_overrides = using_external_overrides();
    observation.exited = TRY(check_child()) == ChildState::Ended;
    return observation;
}

// The state that what was seen means: skipped while there is nothing to
// run, ready while the server answers, failed once it stopped answering or
// our child ended.
void RuntimeSupervisor::judge(Observation& observation) const {
    RuntimeStatus& status = observation.status;
    if (observation.skipped) {
        status.state = RuntimeState::Skipped;
        status.bootstrap_step = BootstrapStep::NotInstalled;
        status.healthy = false;
        status.managed = false;
        if (!status.message) status.message = std::string(kNotInstalledMessage);
        return;
    }
    // An answer outweighs everything else, even a child that has just ended. The message and the
    // managed mark stay as they were.
    if (observation.healthy) {
        status.state = RuntimeState::Ready;
        status.bootstrap_step = BootstrapStep::Ready;
        return;
    }
    // Only a server that was ready fails by not answering. One still preparing may be silent and
    // keeps its state, unless its process has ended, which the last case handles.
    if (status.state == RuntimeState::Ready) {
        status.state = RuntimeState::Failed;
        status.bootstrap_step = BootstrapStep::Failed;
        status.message = std::string(observation.exited ? kExitedMessage : "ComfyUI 服务当前不可访问");
        return;
    }
    if (observation.exited) {
        status.state = RuntimeState::Failed;
        status.bootstrap_step = BootstrapStep::Failed;
        status.message = std::string(kExitedMessage);
    }
}

// Only a failed server that the application runs, and not again within the cooldown.
bool RuntimeSupervisor::may_restart(const RuntimeStatus& status, bool healthy) const {
    const auto& runtime = config_.runtime;
    bool cooled_down = true;
    if (status.last_restart_attempt_at) {
        std::uint64_t now = unix_now_secs();
        // A clock that was set back gives 0 instead of a huge unsigned difference. With a cooldown
        // of 30000 ms, 29 s since the last attempt is too soon and 30 s is enough.
        std::uint64_t since = now >= *status.last_restart_attempt_at ? now - *status.last_restart_attempt_at : 0;
        cooled_down = since >= runtime.restart_cooldown_ms / 1000;
    }
    return !shutting_down() && runtime.auto_restart_on_unhealthy && runtime.autostart_comfyui && !healthy &&
           (!status.using_external_overrides || status.managed) && status.state == RuntimeState::Failed && cooled_down;
}

// The refresh that ends a restart never restarts again.
Result<RuntimeStatus> RuntimeSupervisor::restart_after_failure() {
    // Comes before the wait for the turn, so refreshes in the meantime already see the attempt and
    // its cooldown.
    journal_.begin_restart_attempt();
    (void)journal_.append_event(RuntimeEventLevel::Warn, "runtime_auto_restart",
                                "detected unhealthy managed runtime and started automatic recovery");
    {
        StartTurn turn(*this);
        // A start that ran while this restart waited for its turn may have
        // brought the server back; stopping it now would only kill it again.
        if (!(managed_pid() && is_healthy())) {
            TRY(stop_managed_process());
            TRY(ensure_started_in_turn());
        }
    }
    // Runs after the turn was given back and with restarts ruled out, so a server that fails again
    // cannot send refresh and recovery into an endless loop.
    return refresh(AutoRestart::Never);
}

Result<RuntimeStatus> RuntimeSupervisor::restart() {
    {
        StartTurn turn(*this);
        TRY(stop_managed_process());
        TRY(ensure_started_in_turn());
    }
    // The turn must be released by now, because this refresh may itself begin a recovery, which
    // takes a turn of its own.
    return refresh(AutoRestart::Allowed);
}

}  // namespace vantro::infra::runtime
