// The local road of a task: its input image is checked, the local ComfyUI
// server is asked whether it answers and has the package's custom nodes, the
// image is uploaded, the installed workflow is filled and submitted, the
// history is awaited, and the images are saved into the task's output folder
// and described as its output. Progress is written along the way; the final
// success or failure is the caller's to record from the outcome.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "core/executor/local_catalog.h"
#include "core/executor/run_leftovers.h"
#include "core/executor/task_progress.h"
#include "core/task/task_model.h"
#include "infra/comfyui/comfyui_client.h"
#include "infra/config/app_config.h"
#include "platform/result.h"

namespace vantro::core::executor {

// The progress values the local road writes, each with the status "running".
inline constexpr float kProgressInputChecked = 0.10f;
inline constexpr float kProgressUploaded = 0.35f;
inline constexpr float kProgressSubmitted = 0.65f;
inline constexpr float kProgressOutputsListed = 0.95f;

// How a local run ended.
struct LocalRunOutcome {
    enum class Kind {
        Failed,     // `error` is the task's error
        Completed,  // `output` is the task's output
        // A stop was requested: the run gave up between two steps, and the
        // task stays as it was last written, to be resumed at the next start.
        Interrupted,
    };
    Kind kind = Kind::Failed;
    std::string error;
    JsonValue output;

    static LocalRunOutcome failed(std::string error) { return {Kind::Failed, std::move(error), {}}; }
    static LocalRunOutcome completed(JsonValue output) { return {Kind::Completed, {}, std::move(output)}; }
    static LocalRunOutcome interrupted() { return {Kind::Interrupted, {}, {}}; }
};

// One per worker, kept for the worker's life: the worker's own ComfyUI
// client, its copy of the configuration and the catalog it shares, and the
// session its prompts are posted under (this process's, unless a test plays
// an earlier run).
class LocalTaskExecutor {
public:
    // Fails with the client's "failed to build comfyui client: {}".
    static Result<LocalTaskExecutor> create(infra::config::AppConfig config, std::shared_ptr<const LocalCatalog> catalog,
                                            std::string session = this_process_session());
    // The same with a client of the caller's.
    LocalTaskExecutor(infra::config::AppConfig config, std::shared_ptr<const LocalCatalog> catalog,
                      infra::comfyui::ComfyUiClient client, std::string session = this_process_session());

    const infra::config::AppConfig& config() const { return config_; }
    const LocalCatalog& catalog() const { return *catalog_; }
    infra::comfyui::ComfyUiClient& client() { return client_; }
    const std::string& session() const { return session_; }

private:
    infra::config::AppConfig config_;
    std::shared_ptr<const LocalCatalog> catalog_;
    infra::comfyui::ComfyUiClient client_;
    std::string session_;
};

// Runs a task whose executor type is "local" on the calling thread. Every
// failure ends the run with its text; nothing is retried.
LocalRunOutcome run_local_task(LocalTaskExecutor& executor, TaskProgress& progress, const task::Task& task,
                               std::stop_token stop = {});

}  // namespace vantro::core::executor
