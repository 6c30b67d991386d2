// How the local road reports a task's progress: a status write of "running"
// with the given progress, followed by the recomputation of its group. The
// task service implements it over the task repository.
#pragma once

#include <string_view>

#include "platform/result.h"

namespace vantro::core::executor {

class TaskProgress {
public:
    virtual ~TaskProgress() = default;
    // The repository's error text on failure.
    virtual Status set_running(std::string_view task_id, float progress) = 0;
};

}  // namespace vantro::core::executor
