// Saving a finished cloud task's result files into the merchant's folder:
// each artifact downloaded, named, post-processed and saved, and the task
// output filled with what was saved (or, when the task names no folder,
// with the links only).
#pragma once

#include <stop_token>
#include <vector>

#include "core/executor/published_outputs.h"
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
// On failure `output` is unchanged and nothing half-written carries a final
// name (complete files of earlier entries stay, and a later save of the task
// keeps them). A stop ends the downloads and their pauses early, as a failure.
Status save_task_artifacts(const task::TaskRepository& tasks, const task::CloudCatalog& catalog,
                           const task::Task& task, const infra::cloud_api::CloudTaskResponse& response,
                           JsonValue& output, const std::stop_token& stop = {});

// The save itself for a list without repeated addresses, without the lock
// and the memory of earlier saves in this process. An entry whose file a run
// of the task cut off by a crash already saved keeps that file (see
// PublishedOutputs). In overwrite mode ("output_dir" "1") the input image is
// replaced only after every other entry was saved, so a failure never costs
// the original.
Status save_artifacts(const task::CloudCatalog& catalog, const task::Task& task, JsonValue& output,
                      const std::vector<JsonValue>& entries, executor::PublishedOutputs& published,
                      const std::stop_token& stop = {});

// Link-only records of the response's artifacts in `output`; never fails.
void record_remote_task_artifacts(JsonValue& output, const infra::cloud_api::CloudTaskResponse& response);

// Link-only records of the entries with an http(s) address, in `output`.
void record_remote_artifacts(JsonValue& output, const std::vector<JsonValue>& entries);

}  // namespace vantro::core::cloud_artifacts
