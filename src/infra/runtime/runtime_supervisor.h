// The managed ComfyUI server's life: its start with retries, the watch that
// brings a crashed server back, restarts and the stop. It owns the child
// process and the environment handed to it; status and events go to the
// journal, and a stopped server's node classes are forgotten.
//
// One lock covers the child, the environment, the start turn and the
// shutdown mark; it is never held across a start, a wait or a call into
// another part. Whole starts still run one at a time (the start turn), so two
// overlapping starts never leave two servers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "infra/config/app_config.h"
#include "infra/runtime/bootstrap.h"
#include "infra/runtime/node_class_cache.h"
#include "infra/runtime/comfyui_launch.h"
#include "infra/runtime/loopback_refusal.h"
#include "infra/http/http_client.h"
#include "infra/runtime/runtime_journal.h"
#include "infra/runtime/runtime_records.h"
#include "platform/result.h"

namespace vantro::infra::runtime {

inline constexpr std::string_view kNotInstalledMessage = "未安装本地 AI 引擎，可从顶栏下载安装";
inline constexpr std::string_view kShuttingDownMessage = "ComfyUI runtime is shutting down";

// Whether a refresh that finds the managed server failed may restart it.
enum class AutoRestart { Allowed, Never };

class RuntimeSupervisor {
public:
    // Every reference outlives the supervisor. `autostart_suppressed` is set
    // while the runtime is not installed and its setup was skipped.
    RuntimeSupervisor(const config::AppConfig& config, const http::Client& health_client, RuntimeJournal& journal,
                      NodeClassCache& node_classes, const std::atomic<bool>& autostart_suppressed,
                      platform::Environment env_overrides);

    bool is_healthy() const;

    Status ensure_started();
    Status start_with_retries();
    // Looks at the server as it is now and updates the status from it.
    Result<RuntimeStatus> refresh(AutoRestart auto_restart);
    // Stops the managed server, starts it again, then refreshes.
    Result<RuntimeStatus> restart();
    // Says whether there was a managed server to stop.
    Result<bool> stop_managed_process();
    std::optional<pid_t> managed_pid() const;
    // Frees the runtime's port of listeners that belong to the runtime; says
    // whether it ended one.
    Result<bool> free_port();

    Status set_env_overrides(platform::Environment overrides);
    platform::Environment env_overrides() const;

    void begin_shutdown();
    bool shutting_down() const;
    // Sleeps for `duration`, or less when the shutdown begins; true when it has.
    bool sleep_unless_shutting_down(std::chrono::milliseconds duration);

private:
    class StartTurn;
    // What a look at the child found; an ended child is forgotten then.
    enum class ChildState { None, Running, Ended };
    struct Observation {
        RuntimeStatus status;
        // Nothing is to run: the status says skipped whatever the port answers.
        bool skipped = false;
        bool healthy = false;
        bool exited = false;
    };

    // ---- a start, run in the start turn ----
    Status ensure_started_in_turn();
    Status prepare_runtime();
    Status keep_running_server();
    Status start_managed_server();
    Status start_with_retries_in_turn();
    void announce_attempt(std::uint32_t attempt, std::uint32_t max_attempts);
    Status attempt_start();
    Status launch_unless_running();
    Status wait_until_healthy();
    bool answered_by_child();
    Status fail_start(std::string text);

    // ---- the watch ----
    Result<Observation> observe();
    void judge(Observation& observation) const;
    bool may_restart(const RuntimeStatus& status, bool healthy) const;
    Result<RuntimeStatus> restart_after_failure();

    Result<ChildState> check_child();
    // The exit text of a child that has ended, which stays known.
    Result<std::optional<std::string>> exit_of_child();
    bool using_external_overrides() const;

    const config::AppConfig& config_;
    const http::Client& health_client_;
    RuntimeJournal& journal_;
    NodeClassCache& node_classes_;
    const std::atomic<bool>& autostart_suppressed_;
    // At the path the status reports, resolved with it when the runtime was set up.
    bootstrap::ManifestReader manifest_;
    LoopbackRefusalCheck loopback_refusal_;

    mutable std::mutex mutex_;
    // Signalled when a start turn ends and when the shutdown begins.
    std::condition_variable changed_;
    platform::Environment env_overrides_;
    std::optional<platform::Child> child_;
    bool start_running_ = false;
    bool shutting_down_ = false;
};

}  // namespace vantro::infra::runtime
