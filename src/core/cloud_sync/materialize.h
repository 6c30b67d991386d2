// Saving the results of the cloud tasks that finished: the jobs of one token
// group run side by side on a pool of threads, each downloading and saving
// one task's files; the pass then completes the saved tasks one by one, in
// job order, on its own thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/cloud_sync/product_dir_index.h"
#include "core/cloud_sync/sync_context.h"
#include "core/cloud_sync/task_claims.h"
#include "core/task/task_model.h"
#include "infra/cloud_api/cloud_tasks.h"
#include "platform/result.h"

namespace vantro::core::cloud_sync {

// The pool size when the setting gives none.
inline constexpr std::size_t kDefaultMaterializeParallel = 8;

// One cloud task the cloud reports finished. The job holds the task's claim
// until its outcome is written, so nobody else acts on the task meanwhile.
struct MaterializeJob {
    std::string local_task_id;
    task::Task task;  // as loaded before its cloud result was stored
    infra::cloud_api::CloudTaskResponse record;
    TaskClaim claim;
};

// A job whose files were saved: what completes its task.
struct MaterializedResult {
    std::string local_task_id;
    task::JsonValue output;  // the task output with the saved files
    std::optional<task::JsonValue> cloud_result;
};

using JobOutcome = std::optional<MaterializedResult>;

// Worker threads named "cloud-mat-{}" (from 0), built anew for each group.
class MaterializePool {
public:
    // As many threads as `cloud.materialize_max_parallel` says (8 when it
    // is missing, unreadable or 0; at most 65535). Fails only when the
    // setting cannot be read.
    static Result<MaterializePool> build(const infra::db::SettingsRepository& settings);
    explicit MaterializePool(std::size_t size) : size_(size) {}

    std::size_t size() const { return size_; }

    // Runs `job(0)` to `job(count - 1)` on at most `size()` threads, and
    // never more threads than jobs; the outcomes come back in job order
    // whatever order they finished in. Once `stop` is requested no further
    // job starts, and those left out give none. "cloud materialize thread
    // pool: {}" when no thread can be started.
    Result<std::vector<JobOutcome>> run(std::size_t count, const std::function<JobOutcome(std::size_t)>& job,
                                        const std::stop_token& stop) const;

private:
    std::size_t size_;
};

// Saves the task's files. On failure the task is settled here: points
// refunded, the task failed with the error, its staging file and library
// entries dealt with; then none. Never fails towards the pass.
JobOutcome materialize_result(const SyncContext& context, const MaterializeJob& job);

// Completes one saved task: success with its output and cloud result, its
// group recomputed, its staging file, library entries and product canvas
// brought up to date. Only a failure to complete the task or recompute its
// group is returned; the rest is logged or ignored.
Status complete_materialized_result(const SyncContext& context, const ProductDirIndex& index,
                                    const MaterializedResult& result);

// Deletes the composite staging file of the two video-replacement analysis
// products, when the input names a regular file. Never fails.
void clean_up_composite_staging(const task::Task& task);

}  // namespace vantro::core::cloud_sync
