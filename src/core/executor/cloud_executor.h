// The cloud road of a task: the task's token is checked, the task is marked
// running, a cloud task already created is read back or the user's points are
// debited and a new cloud task is created (as JSON or as a multipart upload),
// and the cloud's answer decides the outcome: results saved at once, points
// refunded for a failed or canceled task, or the worker released while the
// cloud works and the cloud synchronisation finishes the task later.
//
// Points are charged only once everything the upload needs is ready, and a
// run that fails after a charge (or after a debit whose answer was lost)
// refunds it exactly once.
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>

#include "core/executor/executor.h"
#include "core/task/cloud_product.h"
#include "core/task/task_model.h"
#include "infra/config/app_config.h"

namespace vantro::core::executor {

// The progress values the cloud road writes, each with the status "running".
inline constexpr float kCloudProgressStarted = 0.15f;
inline constexpr float kCloudProgressCreated = 0.40f;
inline constexpr float kCloudProgressWaiting = 0.55f;  // an unfinished state other than "running"
inline constexpr float kCloudProgressRunning = 0.75f;
inline constexpr float kCloudProgressSaving = 0.95f;

struct CloudRoadContext {
    task::TaskRepository tasks;
    infra::config::AppConfig config;
    std::shared_ptr<const task::CloudCatalog> catalog;
    // Where the key that unprotects stored tokens lives.
    std::filesystem::path token_key_folder;
    // The application's `.local` folder, whose private temporary folder takes
    // the built-in reference picture and the replacement composites.
    std::filesystem::path local_folder;
};

// Runs a task whose executor type is "cloud" on the calling thread. The run
// first claims the task's id (see cloud_sync/task_claims.h); the outcome
// holds the claim, so it stands until the worker has recorded the outcome.
// While someone else holds it, the run does nothing and releases the worker.
ExecutionOutcome run_cloud_task(const CloudRoadContext& context, const task::Task& task, std::stop_token stop = {});

class CloudExecutor final : public TaskExecutor {
public:
    explicit CloudExecutor(CloudRoadContext context) : context_(std::move(context)) {}

    ExecutionOutcome run(const task::Task& task, std::stop_token stop) override {
        return run_cloud_task(context_, task, std::move(stop));
    }

private:
    CloudRoadContext context_;
};

}  // namespace vantro::core::executor
