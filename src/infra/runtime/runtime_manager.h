// The one shared manager of the local ComfyUI runtime, made of three parts
// with a lock each: the journal (status and events), the supervisor (the
// child process, its environment, start, watch, restart and stop) and the
// cache of the server's node classes. No part holds its lock while calling
// another, so there is no order to keep between them. The lock of the
// background threads is never held with another, and they are waited for
// holding none.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infra/config/app_config.h"
#include "infra/json/json_node.h"
#include "infra/runtime/node_class_cache.h"
#include "infra/runtime/comfyui_launch.h"
#include "infra/runtime/runtime_journal.h"
#include "infra/runtime/runtime_records.h"
#include "infra/runtime/runtime_supervisor.h"
#include "platform/owned_threads.h"
#include "platform/result.h"

namespace vantro::infra::runtime {

// "failed to build runtime health client: {}" when libcurl cannot start.
Result<std::shared_ptr<const http::Client>> build_health_client();

class RuntimeManager {
public:
    RuntimeManager(config::AppConfig config, std::shared_ptr<const http::Client> health_client,
                   platform::Environment env_overrides);
    // Releasing the last handle waits for the background threads, stops the
    // child, frees the port and waits 400 ms; errors are dropped.
    ~RuntimeManager();
    RuntimeManager(const RuntimeManager&) = delete;
    RuntimeManager& operator=(const RuntimeManager&) = delete;

    const config::AppConfig& config() const { return config_; }

    // The runtime is not installed and its setup was skipped; set and cleared by the application state.
    std::atomic<bool> autostart_suppressed{false};

    // ---- status and events ----
    RuntimeStatus status() const { return journal_.status(); }
    void set_status(RuntimeState state, BootstrapStep step, Health health, Management management,
                    std::optional<std::string> message) {
        journal_.set_status(state, step, health, management, std::move(message));
    }
    Status append_event(RuntimeEventLevel level, std::string kind, std::string message) {
        return journal_.append_event(level, std::move(kind), std::move(message));
    }
    std::vector<RuntimeEvent> events() const { return journal_.events(); }
    // The last events of runtime-events.jsonl, earlier runs included.
    Result<std::vector<RuntimeEvent>> recent_events() const { return journal_.recent_events(); }
    std::filesystem::path events_log_path() const { return journal_.events_log_path(); }

    // ---- health, node classes, environment ----
    bool is_healthy() const { return supervisor_.is_healthy(); }
    Result<json::JsonValue> object_info();
    void invalidate_object_info() { node_classes_.invalidate(); }
    Status set_env_overrides(platform::Environment overrides) {
        return supervisor_.set_env_overrides(std::move(overrides));
    }
    platform::Environment env_overrides() const { return supervisor_.env_overrides(); }

    // ---- start, watch, stop ----
    Status ensure_started() { return supervisor_.ensure_started(); }
    Status start_with_retries() { return supervisor_.start_with_retries(); }
    // A refresh restarts a failed managed server, unless the runtime is held for installing.
    Result<RuntimeStatus> refresh_status() {
        return supervisor_.refresh(held_for_installing() ? AutoRestart::Never : AutoRestart::Allowed);
    }
    Result<RuntimeStatus> restart() { return supervisor_.restart(); }
    // Says whether there was a managed server to stop.
    Result<bool> stop_managed_process() { return supervisor_.stop_managed_process(); }
    // Stops the managed server and frees the port; when either ended a
    // process, waits 400 ms for the system to let the port go.
    Status shutdown();
    // The managed child's process id, when there is one.
    std::optional<pid_t> managed_pid() const { return supervisor_.managed_pid(); }
    // Frees the runtime's port of listeners that belong to the runtime; says
    // whether it ended one.
    Result<bool> free_port() { return supervisor_.free_port(); }

    // From here on nothing is started any more: starts fail, a process that
    // a start launches meanwhile is stopped again, and the monitor ends. An
    // exiting application must not have its server brought back behind it.
    void begin_shutdown() { supervisor_.begin_shutdown(); }
    bool shutting_down() const { return supervisor_.shutting_down(); }
    // Sleeps for `duration`, or less when the shutdown begins; true when it has.
    bool sleep_unless_shutting_down(std::chrono::milliseconds duration) {
        return supervisor_.sleep_unless_shutting_down(duration);
    }

    // ---- preparation installing into the runtime ----
    // While a hold lives, nothing starts the server on its own: a refresh
    // does not restart it and the background retry starts nothing. Explicit
    // starts (`ensure_started`, `restart`) still happen. Holds may overlap.
    class InstallHold {
    public:
        InstallHold() = default;
        explicit InstallHold(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) { ++*count_; }
        InstallHold(InstallHold&& other) noexcept = default;
        InstallHold& operator=(InstallHold&& other) noexcept {
            release();
            count_ = std::move(other.count_);
            return *this;
        }
        ~InstallHold() { release(); }
        void release() {
            if (count_) --*count_;
            count_.reset();
        }
        bool holds() const { return count_ != nullptr; }

    private:
        std::shared_ptr<std::atomic<int>> count_;
    };
    InstallHold hold_for_installing() { return InstallHold(install_holds_); }
    bool held_for_installing() const { return install_holds_->load() > 0; }

    // ---- the threads that work on the runtime in the background ----
    // Runs `body` on a thread that `stop_background_threads` waits for; false,
    // and nothing runs, once they have been stopped. The body must not hold
    // a handle of this manager: the manager waits for it before it goes.
    // Throws std::system_error when the system refuses the thread.
    bool start_background_thread(std::function<void()> body);
    // Begins the shutdown and waits for every background thread (the calling
    // one excepted); each ends at its next step, so this returns once the
    // steps under way are done. Not to be called while holding a lock of
    // this manager: the threads may be waiting for it.
    void stop_background_threads();

    // The retry thread's body; `spawn_retry` starts it.
    void retry_thread_main();
    std::atomic<bool> retry_running{false};

private:
    config::AppConfig config_;
    std::shared_ptr<const http::Client> health_client_;
    RuntimeJournal journal_;
    NodeClassCache node_classes_;
    RuntimeSupervisor supervisor_;
    std::atomic<bool> port_freed_at_shutdown_{false};
    std::shared_ptr<std::atomic<int>> install_holds_ = std::make_shared<std::atomic<int>>(0);
    platform::OwnedThreads background_threads_;
};

// Starts the background retry (stop, start, refresh) unless one runs, on one
// of the manager's background threads.
void spawn_retry(std::shared_ptr<RuntimeManager> manager);

// The paths and tails of the server's two logs and of the application log.
Result<RuntimeLogsSnapshot> logs_snapshot(const RuntimeManager& manager, const std::filesystem::path& app_log_path);

}  // namespace vantro::infra::runtime
