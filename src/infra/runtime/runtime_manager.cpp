/*
 * Joins the journal, the node class cache and the supervisor into one manager and handles its end
 * of life and the background retry. Starts, stops and status calls go on to the supervisor and the
 * journal. An exit refuses new starts first, then waits for the background threads, and only then
 * stops the server and frees the port. A retry marks itself in `retry_running`, so a second
 * request while one runs does nothing.
 */
#include "infra/runtime/runtime_manager.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "infra/logging/logging.h"

namespace vantro::infra::runtime {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const logging::Logger& runtime_manager_log() {
    static const logging::Logger logger = logging::target("quorvel_ai_lib::infra::runtime");
    return logger;
}

}  // namespace

Result<std::shared_ptr<const http::Client>> build_health_client() {
    return std::make_shared<const http::Client>(http::health_check_options());
}

// The parts are built from the members, because both parameters have been moved from by then. The
// client is dereferenced here, so it must not be null.
RuntimeManager::RuntimeManager(config::AppConfig config, std::shared_ptr<const http::Client> health_client,
                               platform::Environment env_overrides)
    : config_(std::move(config)),
      health_client_(std::move(health_client)),
      journal_(config_),
      node_classes_(*health_client_, config_.comfyui_base_url),
      supervisor_(config_, *health_client_, journal_, node_classes_, autostart_suppressed, std::move(env_overrides)) {}

RuntimeManager::~RuntimeManager() {
    stop_background_threads();
    // Once the shutdown has stopped the server and freed the port after
    // starts were refused, nothing of ours holds it; freeing it again would
    // only make the exit wait once more.
    if (port_freed_at_shutdown_.load()) return;
    auto stopped = stop_managed_process();
    if (!stopped) return;
    invalidate_object_info();
    auto freed = free_port();
    if (freed && (*stopped || *freed)) std::this_thread::sleep_for(400ms);
}

Result<json::JsonValue> RuntimeManager::object_info() {
    // Asked before the cache, so classes kept from an earlier run are not handed out while the
    // server is down.
    if (!is_healthy()) return fail("ComfyUI is not healthy");
    return node_classes_.get();
}

Status RuntimeManager::shutdown() {
    const bool stopped = TRY(stop_managed_process());
    invalidate_object_info();
    const bool freed = TRY(free_port());
    // Nothing was ended when no server ran: no port to wait for.
    if (stopped || freed) std::this_thread::sleep_for(400ms);
    // Without a begun shutdown a later start could bring the server back, so only then may the
    // destructor skip its own stop.
    if (shutting_down()) port_freed_at_shutdown_.store(true);
    return ok();
}

void RuntimeManager::retry_thread_main() {
    // `TRY` returns from the function around it; the lambda confines that, so the flag below is
    // cleared after a failure too.
    Status outcome = [&]() -> Status {
        if (held_for_installing()) return fail("the runtime is held while a product is being prepared");
        TRY(restart());
        return ok();
    }();
    retry_running.store(false);
    if (!outcome) runtime_manager_log()->warn("background runtime retry failed: {}", outcome.message());
}

bool RuntimeManager::start_background_thread(std::function<void()> body) {
    return background_threads_.start("runtime", [body = std::move(body)](std::stop_token) { body(); });
}

void RuntimeManager::stop_background_threads() {
    // Comes before the join: it wakes sleeping threads and makes starts fail, else the join could
    // wait through every remaining attempt.
    begin_shutdown();
    background_threads_.close_and_join();
}

void spawn_retry(std::shared_ptr<RuntimeManager> manager) {
    // The exchange tests and sets in one step, so of two callers at once only one goes on.
    if (manager->retry_running.exchange(true)) return;
    try {
        if (manager->start_background_thread([owner = manager.get()] { owner->retry_thread_main(); })) return;
        // The manager's threads have been stopped: the retry would only have
        // found the runtime shutting down.
        manager->retry_running.store(false);
        runtime_manager_log()->warn("background runtime retry failed: {}", kShuttingDownMessage);
    } catch (const std::system_error& error) {
        manager->retry_running.store(false);
        runtime_manager_log()->warn("background runtime retry failed: failed to spawn thread: {}", error.what());
    }
}

Result<RuntimeLogsSnapshot> logs_snapshot(const RuntimeManager& manager, const fs::path& app_log_path) {
    const fs::path logs = comfyui_launch::logs_dir(manager.config());
    RuntimeLogsSnapshot snapshot;
    snapshot.stdout_path = (logs / "comfyui.stdout.log").string();
    snapshot.stderr_path = (logs / "comfyui.stderr.log").string();
    snapshot.app_log_path = app_log_path.string();
    snapshot.events_log_path = manager.events_log_path().string();
    // A log that does not exist yet gives a placeholder text; one that cannot be read fails the
    // whole snapshot.
    snapshot.stdout_tail = TRY(read_log_tail(snapshot.stdout_path));
    snapshot.stderr_tail = TRY(read_log_tail(snapshot.stderr_path));
    snapshot.app_log_tail = TRY(read_log_tail(snapshot.app_log_path));
    snapshot.fetched_at = unix_now_secs();
    return snapshot;
}

}  // namespace vantro::infra::runtime
