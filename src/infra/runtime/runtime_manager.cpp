#include "infra/runtime/runtime_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "infra/config/paths.h"
#include "infra/json/json_text.h"
#include "infra/logging/logging.h"
#include "infra/pip_mirror.h"
#include "infra/runtime/bootstrap.h"
#include "infra/runtime/port_cleanup.h"
#include "infra/runtime/python_deps.h"
#include "platform/clock.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace vantro::infra::runtime {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const logging::Logger& log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::infra::runtime");
    return logger;
}

constexpr http::Limits kHealthLimits{2000ms, 2000ms};
constexpr std::string_view kShuttingDownMessage = "ComfyUI runtime is shutting down";

std::string_view log_name(RuntimeState state) {
    switch (state) {
        case RuntimeState::Preparing: return "Preparing";
        case RuntimeState::Ready: return "Ready";
        case RuntimeState::Failed: return "Failed";
        case RuntimeState::Skipped: return "Skipped";
    }
    return "?";
}

std::string_view log_name(BootstrapStep step) {
    switch (step) {
        case BootstrapStep::Initializing: return "Initializing";
        case BootstrapStep::EnsuringRuntime: return "EnsuringRuntime";
        case BootstrapStep::StartingProcess: return "StartingProcess";
        case BootstrapStep::WaitingHealthcheck: return "WaitingHealthcheck";
        case BootstrapStep::Ready: return "Ready";
        case BootstrapStep::Failed: return "Failed";
        case BootstrapStep::NotInstalled: return "NotInstalled";
    }
    return "?";
}

RuntimeEventLevel level_of(RuntimeState state) {
    switch (state) {
        case RuntimeState::Failed: return RuntimeEventLevel::Error;
        case RuntimeState::Preparing: return RuntimeEventLevel::Warn;
        default: return RuntimeEventLevel::Info;
    }
}

void apply_manifest(RuntimeStatus& status, const std::optional<RuntimeManifest>& manifest) {
    if (manifest) {
        status.runtime_version = manifest->runtime_version;
        status.install_mode = manifest->install_mode;
    } else {
        status.runtime_version.reset();
        status.install_mode.reset();
    }
}

RuntimeStatus initial_status(const config::AppConfig& config) {
    RuntimeStatus status;
    status.using_external_overrides = config.runtime.python_path.has_value() || config.runtime.comfyui_main_path.has_value();
    status.message = "本地引擎等待初始化";
    status.comfyui_base_url = config.comfyui_base_url;
    status.runtime_root = config.runtime.runtime_root;
    status.data_root = config.runtime.data_root;
    status.logs_dir = (config::resolve_data_root(config.runtime) / "logs").string();
    status.manifest_path = bootstrap::manifest_path(config.runtime).string();
    status.last_checked_at = unix_now_secs();
    return status;
}

const char* bool_word(bool value) { return value ? "true" : "false"; }

}  // namespace

Result<http::Client> build_health_client() {
    auto client = http::Client::build(kHealthLimits);
    if (!client) return fail("failed to build runtime health client: {}", client.message());
    return std::move(client).value();
}

std::uint64_t unix_now_secs() { return static_cast<std::uint64_t>(platform::unix_seconds()); }

RuntimeManager::RuntimeManager(config::AppConfig config, http::Client health_client,
                               process_manager::Environment env_overrides)
    : config_(std::move(config)),
      health_client_(std::move(health_client)),
      env_overrides_(std::move(env_overrides)),
      status_(initial_status(config_)) {}

RuntimeManager::~RuntimeManager() {
    stop_background_threads();
    // Once the shutdown has stopped the server and freed the port after
    // starts were refused, nothing of ours holds it; freeing it again would
    // only make the exit wait once more.
    if (port_freed_at_shutdown_.load()) return;
    if (!stop_managed_process()) return;
    invalidate_object_info();
    if (free_port()) std::this_thread::sleep_for(400ms);
}

// ---- status and events ----------------------------------------------------

RuntimeStatus RuntimeManager::status() const {
    std::lock_guard lock(status_mutex_);
    return status_;
}

void RuntimeManager::set_status(RuntimeState state, BootstrapStep step, bool healthy, bool managed,
                                std::optional<std::string> message) {
    log()->info("runtime status: state={} step={} healthy={} managed={} msg={}", log_name(state), log_name(step),
                bool_word(healthy), bool_word(managed), message.value_or("-"));
    std::lock_guard lock(status_mutex_);
    const RuntimeState old_state = status_.state;
    const BootstrapStep old_step = status_.bootstrap_step;
    status_.state = state;
    status_.bootstrap_step = step;
    status_.healthy = healthy;
    status_.managed = managed;
    status_.message = std::move(message);
    status_.last_checked_at = unix_now_secs();
    // An unreadable manifest keeps the last known version and mode.
    if (auto manifest = bootstrap::load_manifest(config_.runtime)) apply_manifest(status_, *manifest);
    if (state != old_state || step != old_step) {
        (void)append_event(level_of(state), "runtime_status_transition",
                           fmt::format("runtime_state={} bootstrap_step={} message={}", to_word(state), to_word(step),
                                       status_.message.value_or("-")));
    }
}

Status RuntimeManager::append_event(RuntimeEventLevel level, std::string kind, std::string message) {
    RuntimeEvent event{unix_now_secs(), level, std::move(kind), std::move(message)};
    {
        std::lock_guard lock(events_mutex_);
        events_.push_back(event);
        while (events_.size() > kEventsKept) events_.pop_front();
    }
    std::error_code error;
    fs::create_directories(events_log_path().parent_path(), error);
    if (error) return fail("failed to create runtime logs dir: {}", platform::os_error_text(error));
    const std::string line = event_log_line(event);
    platform::UniqueFd fd(::open(events_log_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return fail("failed to open runtime events log: {}", platform::os_error_text(errno));
    ssize_t written = ::write(fd.get(), line.data(), line.size());
    if (written != static_cast<ssize_t>(line.size()))
        return fail("failed to write runtime event log: {}", platform::os_error_text(written < 0 ? errno : EIO));
    return ok();
}

std::vector<RuntimeEvent> RuntimeManager::events() const {
    std::lock_guard lock(events_mutex_);
    return {events_.begin(), events_.end()};
}

fs::path RuntimeManager::events_log_path() const {
    return config::resolve_data_root(config_.runtime) / "logs" / "runtime-events.jsonl";
}

// ---- health, node classes, environment ------------------------------------

bool RuntimeManager::is_healthy() const {
    auto response = health_client_.get(config_.comfyui_base_url + "/system_stats", http::ReadBody::No);
    return response && !(response->status >= 400 && response->status <= 599);
}

Result<json::JsonValue> RuntimeManager::object_info() {
    if (!is_healthy()) return fail("ComfyUI is not healthy");
    const std::uint64_t generation = object_info_generation_.load();
    {
        std::lock_guard lock(cache_mutex_);
        if (object_info_cache_ && object_info_cache_->first == generation) return object_info_cache_->second;
    }
    auto response = health_client_.get(config_.comfyui_base_url + "/object_info", http::ReadBody::Yes);
    if (!response) return fail("failed to query ComfyUI object_info: {}", response.message());
    if (response->status >= 400 && response->status <= 599)
        return fail("failed to query ComfyUI object_info: {}", http::status_with_reason(response->status));
    auto node = json::parse_json_text(response->body);
    if (!node) return fail("failed to decode ComfyUI object_info: {}", node.message());
    if (node->kind != json::NodeKind::Object) return fail("failed to decode ComfyUI object_info: expected an object");
    json::JsonValue classes = json::value_from_node(*node);
    std::lock_guard lock(cache_mutex_);
    object_info_cache_.emplace(generation, classes);
    return classes;
}

void RuntimeManager::invalidate_object_info() {
    ++object_info_generation_;
    std::lock_guard lock(cache_mutex_);
    object_info_cache_.reset();
}

Status RuntimeManager::set_env_overrides(process_manager::Environment overrides) {
    std::lock_guard lock(env_mutex_);
    env_overrides_ = std::move(overrides);
    return ok();
}

process_manager::Environment RuntimeManager::env_overrides() const {
    std::lock_guard lock(env_mutex_);
    return env_overrides_;
}

// ---- the child -------------------------------------------------------------

Result<std::optional<std::string>> RuntimeManager::poll_child_locked() {
    if (!child_) return std::optional<std::string>{};
    auto ended = child_->try_wait();
    if (!ended) return fail("failed to inspect managed runtime process: {}", ended.message());
    return std::move(ended).value();
}

std::optional<pid_t> RuntimeManager::managed_pid() const {
    std::lock_guard lock(child_mutex_);
    if (!child_) return std::nullopt;
    return child_->pid();
}

Status RuntimeManager::stop_managed_process() {
    std::lock_guard lock(child_mutex_);
    std::optional<process_manager::Child> child = std::move(child_);
    child_.reset();
    if (child) {
        child->kill();
        child->wait();
        invalidate_object_info();
    }
    return ok();
}

Status RuntimeManager::free_port() {
    // A server the runtime does not manage is somebody else's to stop.
    if (!config_.runtime.autostart_comfyui) return ok();
    return port_cleanup::free_port(config_.runtime.comfyui_port,
                                   {config::resolve_runtime_root(config_.runtime), managed_pid()});
}

bool RuntimeManager::using_external_overrides() const {
    return config_.runtime.python_path.has_value() || config_.runtime.comfyui_main_path.has_value();
}

// ---- start -----------------------------------------------------------------

Status RuntimeManager::ensure_started() {
    std::lock_guard lock(start_mutex_);
    return ensure_started_locked();
}

Status RuntimeManager::start_with_retries() {
    std::lock_guard lock(start_mutex_);
    return start_with_retries_locked();
}

Status RuntimeManager::ensure_started_locked() {
    const auto& runtime = config_.runtime;
    if (shutting_down()) return Error{std::string(kShuttingDownMessage)};
    if (autostart_suppressed.load()) {
        set_status(RuntimeState::Skipped, BootstrapStep::NotInstalled, false, false, std::string(kNotInstalledMessage));
        return fail("本地 AI 引擎未安装，请从顶栏安装后再启动");
    }
    log()->info("runtime ensure_started: base_url={} port={} autostart={} runtime_root={}", config_.comfyui_base_url,
                runtime.comfyui_port, bool_word(runtime.autostart_comfyui), config::resolve_runtime_root(runtime).string());
    set_status(RuntimeState::Preparing, BootstrapStep::EnsuringRuntime, false, false, "正在准备本地 ComfyUI Runtime");
    if (auto bootstrapped = bootstrap::bootstrap_runtime(runtime); !bootstrapped) {
        log()->warn("runtime ensure_started: bootstrap failed: {}", bootstrapped.message());
        set_status(RuntimeState::Failed, BootstrapStep::Failed, false, false, bootstrapped.message());
        return bootstrapped;
    }
    // The steps below start processes; an exit that began meanwhile wants none of them.
    if (shutting_down()) return Error{std::string(kShuttingDownMessage)};
    if (auto configured = pip_mirror::configure_runtime_pip(runtime, config_.installer); !configured)
        log()->warn("runtime ensure_started: pip mirror config skipped: {}", configured.message());

    bool has_child = false;
    {
        std::lock_guard lock(child_mutex_);
        auto ended = TRY(poll_child_locked());
        if (ended) child_.reset();
        has_child = child_.has_value();
    }
    const bool healthy = is_healthy();

    if (has_child && healthy) {
        bool repaired = TRY(python_deps::ensure_numpy_torch_stack(config_));
        if (repaired) {
            log()->info("runtime numpy/torch stack repaired; restarting managed ComfyUI");
            TRY(stop_managed_process());
            TRY(start_with_retries_locked());
        }
        set_status(RuntimeState::Ready, BootstrapStep::Ready, true, true, "本地 ComfyUI 运行中（应用托管）");
        return ok();
    }
    if (!has_child && healthy) {
        if (!runtime.autostart_comfyui) {
            set_status(RuntimeState::Ready, BootstrapStep::Ready, true, false, "已复用现有 ComfyUI（未启用 autostart）");
            return ok();
        }
        log()->info("ComfyUI port {} is in use without a managed child; stopping listeners so the app owns the runtime",
                    runtime.comfyui_port);
        TRY(free_port());
        if (sleep_unless_shutting_down(800ms)) return Error{std::string(kShuttingDownMessage)};
    }
    if (runtime.autostart_comfyui) {
        TRY(python_deps::ensure_numpy_torch_stack(config_));
        TRY(start_with_retries_locked());
        set_status(RuntimeState::Ready, BootstrapStep::Ready, true, true, "本地 ComfyUI 已由应用托管启动");
        return ok();
    }
    std::string text = "ComfyUI runtime is not running and runtime.autostart_comfyui is disabled";
    set_status(RuntimeState::Failed, BootstrapStep::Failed, false, false, text);
    return Error{text};
}

Status RuntimeManager::start_with_retries_locked() {
    const auto& runtime = config_.runtime;
    const std::uint32_t max_attempts = std::max<std::uint32_t>(runtime.startup_retry_attempts, 1);
    log()->info("runtime start_with_retries: max_attempts={}", max_attempts);
    std::optional<std::string> last_error;
    const std::string& base_url = config_.comfyui_base_url;
    const std::uint64_t shown_seconds = std::max<std::uint64_t>(runtime.startup_timeout_ms / 1000, 1);

    // Another program that still holds the port answers the health check as
    // well; the start has succeeded only when the listener is our child.
    auto answered_by_child = [&]() {
        auto pid = managed_pid();
        if (!pid) return false;
        return port_cleanup::listener_belongs_to(runtime.comfyui_port, *pid).value_or(true);
    };

    auto attempt_once = [&]() -> Status {
        bool running = false;
        {
            std::lock_guard lock(child_mutex_);
            auto ended = TRY(poll_child_locked());
            if (ended) child_.reset();
            running = child_.has_value();
        }
        if (!running) {
            if (shutting_down()) return Error{std::string(kShuttingDownMessage)};
            auto paths = TRY(process_manager::resolve_runtime_paths(config_, env_overrides()));
            auto child = TRY(process_manager::spawn_comfyui(config_, paths));
            std::lock_guard lock(child_mutex_);
            child_ = std::move(child);
            // The shutdown may have taken the child lock before this store.
            if (shutting_down()) {
                child_->kill();
                child_->wait();
                child_.reset();
                return Error{std::string(kShuttingDownMessage)};
            }
        }
        set_status(RuntimeState::Preparing, BootstrapStep::WaitingHealthcheck, false, true,
                   "ComfyUI 已启动，正在等待健康检查通过");
        const auto started = std::chrono::steady_clock::now();
        const auto limit = std::chrono::milliseconds(runtime.startup_timeout_ms);
        log()->info("runtime healthcheck: waiting for {} (timeout {}s, interval {}ms)", base_url, shown_seconds,
                    runtime.healthcheck_interval_ms);
        std::uint64_t last_logged = 0;
        while (true) {
            const auto elapsed = std::chrono::steady_clock::now() - started;
            if (elapsed >= limit) {
                log()->warn("runtime healthcheck: timed out after {}s at {}", shown_seconds, base_url);
                return fail("timed out waiting for managed ComfyUI runtime at {}", base_url);
            }
            if (is_healthy() && answered_by_child()) {
                log()->info("runtime healthcheck: ready after {:.1f}s",
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
                return ok();
            }
            const auto whole = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
            if (whole >= last_logged + 5) {
                log()->info("runtime healthcheck: still waiting ({}s / {}s) — see comfyui.stderr.log", whole, shown_seconds);
                last_logged = whole;
            }
            {
                std::lock_guard lock(child_mutex_);
                auto ended = poll_child_locked();
                if (ended && ended.value()) return fail("managed ComfyUI process exited before ready: {}", *ended.value());
            }
            // The exit may have stopped the child already; waiting on for the
            // start's whole time limit would only hold the exit up.
            if (sleep_unless_shutting_down(std::chrono::milliseconds(runtime.healthcheck_interval_ms)))
                return Error{std::string(kShuttingDownMessage)};
        }
    };

    for (std::uint32_t attempt = 1; attempt <= max_attempts; ++attempt) {
        set_status(RuntimeState::Preparing, BootstrapStep::StartingProcess, false, false,
                   fmt::format("正在启动本地 ComfyUI 进程，第 {}/{} 次尝试", attempt, max_attempts));
        auto outcome = attempt_once();
        if (outcome) return ok();
        last_error = outcome.message();
        TRY(stop_managed_process());
        if (shutting_down()) break;
        if (attempt < max_attempts &&
            sleep_unless_shutting_down(std::chrono::milliseconds(runtime.startup_retry_backoff_ms)))
            break;
    }
    std::string text = last_error.value_or("managed ComfyUI failed to start");
    set_status(RuntimeState::Failed, BootstrapStep::Failed, false, false, text);
    return Error{text};
}

// ---- watch and restart ---------------------------------------------------

Result<RuntimeStatus> RuntimeManager::refresh_status() { return refresh(true); }

Result<RuntimeStatus> RuntimeManager::refresh(bool allow_auto_restart) {
    RuntimeStatus copy = status();
    const bool healthy = is_healthy();
    auto manifest = TRY(bootstrap::load_manifest(config_.runtime));
    copy.healthy = healthy;
    copy.last_checked_at = unix_now_secs();
    apply_manifest(copy, manifest);
    copy.using_external_overrides = using_external_overrides();

    bool exited = false;
    {
        std::lock_guard lock(child_mutex_);
        auto ended = TRY(poll_child_locked());
        if (ended) {
            child_.reset();
            exited = true;
        }
    }

    constexpr std::string_view kExitedMessage = "应用托管的 ComfyUI 进程已退出，等待自动恢复或手动重试。";
    if (autostart_suppressed.load() || copy.state == RuntimeState::Skipped) {
        copy.state = RuntimeState::Skipped;
        copy.bootstrap_step = BootstrapStep::NotInstalled;
        copy.healthy = false;
        copy.managed = false;
        if (!copy.message) copy.message = std::string(kNotInstalledMessage);
        std::lock_guard lock(status_mutex_);
        status_ = copy;
        return copy;
    }
    if (healthy) {
        copy.state = RuntimeState::Ready;
        copy.bootstrap_step = BootstrapStep::Ready;
    } else if (copy.state == RuntimeState::Ready) {
        copy.state = RuntimeState::Failed;
        copy.bootstrap_step = BootstrapStep::Failed;
        copy.message = std::string(exited ? kExitedMessage : "ComfyUI 服务当前不可访问");
    } else if (exited) {
        copy.state = RuntimeState::Failed;
        copy.bootstrap_step = BootstrapStep::Failed;
        copy.message = std::string(kExitedMessage);
    }
    {
        std::lock_guard lock(status_mutex_);
        status_ = copy;
    }

    const auto& runtime = config_.runtime;
    bool cooled_down = true;
    if (copy.last_restart_attempt_at) {
        std::uint64_t now = unix_now_secs();
        std::uint64_t since = now >= *copy.last_restart_attempt_at ? now - *copy.last_restart_attempt_at : 0;
        cooled_down = since >= runtime.restart_cooldown_ms / 1000;
    }
    if (allow_auto_restart && !shutting_down() && runtime.auto_restart_on_unhealthy && runtime.autostart_comfyui && !healthy &&
        (!copy.using_external_overrides || copy.managed) && copy.state == RuntimeState::Failed && cooled_down) {
        auto restarted = auto_restart();
        if (restarted) return restarted;
        std::lock_guard lock(status_mutex_);
        status_.state = RuntimeState::Failed;
        status_.bootstrap_step = BootstrapStep::Failed;
        status_.message = restarted.message();
        status_.last_checked_at = unix_now_secs();
        return status_;
    }
    return copy;
}

// The refresh that ends a restart never restarts again: the restart lock is
// held by this very thread.
Result<RuntimeStatus> RuntimeManager::auto_restart() {
    std::lock_guard restart_lock(restart_mutex_);
    std::uint32_t count = 0;
    {
        std::lock_guard lock(status_mutex_);
        count = ++status_.restart_count;
        const std::uint64_t now = unix_now_secs();
        status_.last_restart_attempt_at = now;
        status_.state = RuntimeState::Preparing;
        status_.bootstrap_step = BootstrapStep::StartingProcess;
        status_.message = fmt::format("检测到本地引擎异常，正在进行第 {} 次自动恢复", count);
        status_.last_checked_at = now;
    }
    (void)append_event(RuntimeEventLevel::Warn, "runtime_auto_restart",
                       "detected unhealthy managed runtime and started automatic recovery");
    {
        std::lock_guard lock(start_mutex_);
        // A start that ran while this restart waited for the lock may have
        // brought the server back; stopping it now would only kill it again.
        if (!(managed_pid() && is_healthy())) {
            TRY(stop_managed_process());
            TRY(ensure_started_locked());
        }
    }
    return refresh(false);
}

Result<RuntimeStatus> RuntimeManager::restart() {
    {
        std::lock_guard lock(start_mutex_);
        TRY(stop_managed_process());
        TRY(ensure_started_locked());
    }
    return refresh_status();
}

void RuntimeManager::retry_thread_main() {
    Status outcome = [&]() -> Status {
        {
            std::lock_guard lock(start_mutex_);
            TRY(stop_managed_process());
            TRY(ensure_started_locked());
        }
        TRY(refresh_status());
        return ok();
    }();
    retry_running.store(false);
    if (!outcome) log()->warn("background runtime retry failed: {}", outcome.message());
}

void RuntimeManager::begin_shutdown() {
    {
        std::lock_guard lock(shutdown_mutex_);
        shutting_down_.store(true);
    }
    shutdown_signal_.notify_all();
}

bool RuntimeManager::sleep_unless_shutting_down(std::chrono::milliseconds duration) {
    std::unique_lock lock(shutdown_mutex_);
    return shutdown_signal_.wait_for(lock, duration, [&] { return shutting_down_.load(); });
}

bool RuntimeManager::start_background_thread(std::function<void()> body) {
    return background_threads_.start("runtime", [body = std::move(body)](std::stop_token) { body(); });
}

void RuntimeManager::stop_background_threads() {
    begin_shutdown();
    background_threads_.close_and_join();
}

Status RuntimeManager::shutdown() {
    TRY(stop_managed_process());
    invalidate_object_info();
    TRY(free_port());
    std::this_thread::sleep_for(400ms);
    if (shutting_down()) port_freed_at_shutdown_.store(true);
    return ok();
}

void spawn_retry(std::shared_ptr<RuntimeManager> manager) {
    if (manager->retry_running.exchange(true)) return;
    try {
        if (manager->start_background_thread([owner = manager.get()] { owner->retry_thread_main(); })) return;
        // The manager's threads have been stopped: the retry would only have
        // found the runtime shutting down.
        manager->retry_running.store(false);
        log()->warn("background runtime retry failed: {}", kShuttingDownMessage);
    } catch (const std::system_error& error) {
        manager->retry_running.store(false);
        log()->warn("background runtime retry failed: failed to spawn thread: {}", error.what());
    }
}

Result<RuntimeLogsSnapshot> logs_snapshot(const RuntimeManager& manager, const fs::path& app_log_path) {
    const fs::path logs = process_manager::logs_dir(manager.config());
    RuntimeLogsSnapshot snapshot;
    snapshot.stdout_path = (logs / "comfyui.stdout.log").string();
    snapshot.stderr_path = (logs / "comfyui.stderr.log").string();
    snapshot.app_log_path = app_log_path.string();
    snapshot.events_log_path = manager.events_log_path().string();
    snapshot.stdout_tail = TRY(read_log_tail(snapshot.stdout_path));
    snapshot.stderr_tail = TRY(read_log_tail(snapshot.stderr_path));
    snapshot.app_log_tail = TRY(read_log_tail(snapshot.app_log_path));
    snapshot.fetched_at = unix_now_secs();
    return snapshot;
}

}  // namespace vantro::infra::runtime
