// The task output a cloud task carries while the cloud runs it: the cloud's
// ids, its text result and message, and empty asset fields.
#pragma once

#include "core/task/task_model.h"
#include "infra/cloud_api/cloud_tasks.h"

namespace vantro::core::cloud_sync {

using task::JsonValue;

// Pure; keys written in ascending byte order; never a key of the task input
// that begins with "__".
JsonValue build_task_output(const task::Task& task, const infra::cloud_api::CloudTaskResponse& response);

}  // namespace vantro::core::cloud_sync
