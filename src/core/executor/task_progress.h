// How the local road reports a task's progress: the progress of a task that
// is still running, followed by the recomputation of its group, and the names
// its files take. The task service implements it over the task repository.
#pragma once

#include <string_view>

#include "core/task/task_model.h"
#include "platform/result.h"

namespace vantro::core::executor {

using task::JsonValue;

class TaskProgress {
public:
    virtual ~TaskProgress() = default;
    // The repository's error text on failure; "task {} is no longer running"
    // when someone else ended it, so the run goes no further.
    virtual Status set_running(std::string_view task_id, float progress) = 0;
    // Keeps the record of the files the run publishes (see PublishedOutputs)
    // in the task's input, whatever its status.
    virtual Status store_published(std::string_view task_id, const JsonValue& record) = 0;
};

}  // namespace vantro::core::executor
