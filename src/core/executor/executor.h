// How the scheduler's workers hand a task to the code that runs it: one
// executor per executor type (local, cloud) in every worker, and the outcome
// of one run, which the worker records.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "core/task/task_model.h"
#include "platform/result.h"

namespace vantro::core::executor {

using task::ExecutorType;
using task::JsonValue;
using task::Task;

// How one run ended.
class ExecutionOutcome {
public:
    enum class Kind {
        Failed,     // the task fails with the error
        Completed,  // the task succeeds with the output
        Released,   // the work goes on in the cloud; the cloud synchronisation finishes the task
        Canceled,   // the run ended canceled
        // The run gave up because the scheduler is stopping: nothing is
        // recorded, and the task is resumed at the next start.
        Interrupted,
    };

    static ExecutionOutcome failed(std::string error) { return {Kind::Failed, std::move(error), {}}; }
    static ExecutionOutcome completed(JsonValue output) { return {Kind::Completed, {}, std::move(output)}; }
    static ExecutionOutcome released() { return {Kind::Released, {}, {}}; }
    static ExecutionOutcome canceled() { return {Kind::Canceled, {}, {}}; }
    static ExecutionOutcome interrupted() { return {Kind::Interrupted, {}, {}}; }

    Kind kind() const { return kind_; }
    const std::string& error() const { return error_; }
    const JsonValue& output() const { return output_; }

    // Something the run keeps until the worker has recorded the outcome and
    // lets the outcome go (a cloud task's claim, so no other actor touches
    // the task before its final status is written).
    ExecutionOutcome&& holding(std::shared_ptr<const void> hold) && {
        hold_ = std::move(hold);
        return std::move(*this);
    }

private:
    ExecutionOutcome(Kind kind, std::string error, JsonValue output)
        : kind_(kind), error_(std::move(error)), output_(std::move(output)) {}

    Kind kind_;
    std::string error_;
    JsonValue output_;
    std::shared_ptr<const void> hold_;
};

// Runs tasks of one executor type. Each worker owns its own executors and
// calls them from its own thread only.
class TaskExecutor {
public:
    virtual ~TaskExecutor() = default;

    // Runs the task to its outcome on the calling thread. `stop` is requested
    // when the scheduler stops; a long run checks it between its steps and
    // answers interrupted.
    virtual ExecutionOutcome run(const Task& task, std::stop_token stop) = 0;
};

// One worker's executors, one per executor type.
struct WorkerExecutors {
    std::unique_ptr<TaskExecutor> local;
    std::unique_ptr<TaskExecutor> cloud;

    TaskExecutor& for_type(ExecutorType type) const { return type == ExecutorType::Cloud ? *cloud : *local; }
};

// Builds the executors of the worker with the given index; a failure ends that worker.
using ExecutorFactory = std::function<Result<WorkerExecutors>(std::size_t worker_index)>;

}  // namespace vantro::core::executor
