// The one shared manager of the local ComfyUI runtime: its status, its
// events, the child process it started, the environment handed to that
// process and the cache of the server's node classes, each behind its own
// lock. Start-up, monitoring, restarts and shutdown work through it.
//
// Lock order, where two are held together: the start lock before all others
// (it serialises whole starts, so two overlapping starts never leave two
// servers), the restart lock next, the status lock before the events lock,
// the child lock before the cache lock. The lock of the background threads
// is never held with another, and they are waited for holding none.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "infra/config/app_config.h"
#include "infra/json/json_node.h"
#include "infra/runtime/process_manager.h"
#include "infra/runtime/runtime_http.h"
#include "infra/runtime/runtime_records.h"
#include "platform/owned_threads.h"
#include "platform/result.h"

namespace vantro::infra::runtime {

inline constexpr std::string_view kNotInstalledMessage = "未安装本地 AI 引擎，可从顶栏下载安装";
inline constexpr std::size_t kEventsKept = 100;

// "failed to build runtime health client: {}" when libcurl cannot start.
Result<http::Client> build_health_client();

std::uint64_t unix_now_secs();

class RuntimeManager {
public:
    RuntimeManager(config::AppConfig config, http::Client health_client, process_manager::Environment env_overrides);
    // Releasing the last handle waits for the background threads, stops the
    // child, frees the port and waits 400 ms; errors are dropped.
    ~RuntimeManager();
    RuntimeManager(const RuntimeManager&) = delete;
    RuntimeManager& operator=(const RuntimeManager&) = delete;

    const config::AppConfig& config() const { return config_; }

    // The runtime is not installed and its setup was skipped; set and cleared by the application state.
    std::atomic<bool> autostart_suppressed{false};

    // ---- status and events ----
    RuntimeStatus status() const;
    void set_status(RuntimeState state, BootstrapStep step, bool healthy, bool managed,
                    std::optional<std::string> message);
    Status append_event(RuntimeEventLevel level, std::string kind, std::string message);
    std::vector<RuntimeEvent> events() const;
    std::filesystem::path events_log_path() const;

    // ---- health, node classes, environment ----
    bool is_healthy() const;
    Result<json::JsonValue> object_info();
    void invalidate_object_info();
    Status set_env_overrides(process_manager::Environment overrides);
    process_manager::Environment env_overrides() const;

    // ---- start, watch, stop ----
    Status ensure_started();
    Status start_with_retries();
    Result<RuntimeStatus> refresh_status();
    Result<RuntimeStatus> restart();
    Status stop_managed_process();
    Status shutdown();
    // The managed child's process id, when there is one.
    std::optional<pid_t> managed_pid() const;
    // Frees the runtime's port of listeners that belong to the runtime.
    Status free_port();

    // From here on nothing is started any more: starts fail, a process that
    // a start launches meanwhile is stopped again, and the monitor ends. An
    // exiting application must not have its server brought back behind it.
    void begin_shutdown();
    bool shutting_down() const { return shutting_down_.load(); }
    // Sleeps for `duration`, or less when the shutdown begins; true when it has.
    bool sleep_unless_shutting_down(std::chrono::milliseconds duration);

    // ---- the threads that work on the runtime in the background ----
    // Runs `body` on a thread that `stop_background_threads` waits for; false,
    // and nothing runs, once they have been stopped. The body must not hold
    // a handle of this manager: the manager waits for it before it goes.
    // Throws std::system_error when the system refuses the thread.
    bool start_background_thread(std::function<void()> body);
    // Begins the shutdown and waits for every background thread; each ends
    // at its next step, so this returns once the steps under way are done.
    // Not to be called while holding a lock of this manager: the threads may
    // be waiting for it.
    void stop_background_threads();

    // The retry thread's body; `spawn_retry` starts it.
    void retry_thread_main();
    std::atomic<bool> retry_running{false};

private:
    Status ensure_started_locked();
    Status start_with_retries_locked();
    Result<RuntimeStatus> refresh(bool allow_auto_restart);
    Result<RuntimeStatus> auto_restart();
    Result<std::optional<std::string>> poll_child_locked();
    bool using_external_overrides() const;

    config::AppConfig config_;
    http::Client health_client_;

    mutable std::mutex env_mutex_;
    process_manager::Environment env_overrides_;

    mutable std::mutex child_mutex_;
    std::optional<process_manager::Child> child_;

    mutable std::mutex status_mutex_;
    RuntimeStatus status_;

    mutable std::mutex events_mutex_;
    std::deque<RuntimeEvent> events_;

    std::mutex cache_mutex_;
    std::optional<std::pair<std::uint64_t, json::JsonValue>> object_info_cache_;
    std::atomic<std::uint64_t> object_info_generation_{0};

    std::mutex restart_mutex_;
    std::atomic<bool> shutting_down_{false};
    std::atomic<bool> port_freed_at_shutdown_{false};
    std::mutex shutdown_mutex_;
    std::condition_variable shutdown_signal_;
    std::recursive_mutex start_mutex_;
    platform::OwnedThreads background_threads_;
};

// Starts the background retry (stop, start, refresh) unless one runs, on one
// of the manager's background threads.
void spawn_retry(std::shared_ptr<RuntimeManager> manager);

// The paths and tails of the server's two logs and of the application log.
Result<RuntimeLogsSnapshot> logs_snapshot(const RuntimeManager& manager, const std::filesystem::path& app_log_path);

}  // namespace vantro::infra::runtime
