// How the local road reports a task's progress: the progress of a task that
// is still running, followed by the recomputation of its group. The task
// service implements it over the task repository.
#pragma once

#include <string_view>

#include "platform/result.h"

namespace vantro::core::executor {

class TaskProgress {
public:
    virtual ~TaskProgress() = default;
    // The repository's error text on failure; "task {} is no longer running"
    // when someone else ended it, so the run goes no further.
    virtual Status set_running(std::string_view task_id, float progress) = 0;
};

}  // namespace vantro::core::executor
