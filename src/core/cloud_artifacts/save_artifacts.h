// Saving a finished cloud task's result files into the merchant's folder:
// each artifact downloaded, named, post-processed and saved, and the task
// output filled with what was saved (or, when the task names no folder,
// with the links only).
#pragma once

#include "core/task/cloud_product.h"
#include "core/task/task_model.h"
#include "infra/cloud_api/cloud_tasks.h"
#include "platform/result.h"

namespace vantro::core::cloud_artifacts {

using task::JsonValue;

// Saves the artifacts of `response` (its output's "artifacts") into the
// task's output folder and records them in `output`. One task's results are
// saved under a process-wide lock of its id, and a save that succeeded is
// remembered, so a second call for the same task downloads nothing again.
// On failure nothing is left under a final name and `output` is unchanged.
Status save_task_artifacts(const task::TaskRepository& tasks, const task::CloudCatalog& catalog,
                           const task::Task& task, const infra::cloud_api::CloudTaskResponse& response,
                           JsonValue& output);

// Link-only records of the response's artifacts in `output`; never fails.
void record_remote_task_artifacts(JsonValue& output, const infra::cloud_api::CloudTaskResponse& response);

}  // namespace vantro::core::cloud_artifacts
