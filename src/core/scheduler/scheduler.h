// The task queue and its workers. One first-in, first-out queue of task ids
// and a fixed set of worker threads that take ids from it, load the task,
// hand it to the executor of its type and record the outcome. The truth about
// a task is its row: the queue only says which ids to look at.
//
// A task id never runs on two workers at once: an id that is taken while
// another worker runs it waits until that run has ended and is then looked at
// again, and an id that is already waiting in the queue is not added twice.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/executor/executor.h"
#include "infra/db/model_library_repository.h"
#include "infra/db/scene_library_repository.h"
#include "infra/db/task_repository.h"
#include "platform/result.h"

namespace vantro::core::scheduler {

// The library entries a worker settles after it records that a task failed
// or was canceled.
struct WorkerLibraries {
    infra::db::ModelLibraryRepository models;
    infra::db::SceneLibraryRepository scenes;
};

// A handle to the queue and its workers; copies share them. The workers stop
// when stop() is called or the last handle goes.
class Scheduler {
public:
    // Starts `worker_count` threads named "scheduler-worker-{index}"; each
    // builds its own executors with `executors` and then takes ids in the
    // order they were sent. "failed to spawn scheduler worker" when a thread
    // cannot be started (the workers already started are stopped again).
    static Result<Scheduler> start(infra::db::TaskRepository tasks, WorkerLibraries libraries,
                                   std::size_t worker_count, executor::ExecutorFactory executors);

    // Sets the task queued at progress 0 with no error (its group recomputed)
    // and sends its id to the workers. A task that has ended (canceled,
    // finished) keeps its status, and a worker that takes its id skips it. Once the scheduler is stopped this fails
    // with "failed to enqueue task: sending on a closed channel"; the task then
    // stays queued and the next start resumes it.
    Status enqueue_task(std::string_view task_id) const;

    // The same for many tasks at once, as a group's children or the resumed
    // tasks are queued: one write sets them all queued and recomputes each
    // of their groups once (all of them or, on a failure, none), then the
    // ids go to the workers in the given order.
    Status enqueue_tasks(std::span<const std::string> task_ids) const;

    // New tasks stored and queued in one write (TaskRepository::
    // insert_all_queued: `stored` as they are and `queued` marked queued, all
    // of them or, on a failure, none), then the ids of `queued` go to the
    // workers in order, as enqueue_tasks sends them. A new group so costs one
    // commit, and its children are never stored without their queued mark.
    Status enqueue_new_tasks(std::span<const infra::db::Task> stored, std::span<const infra::db::Task> queued) const;

    // Queues every pending, queued and running task that runs itself (no group
    // roots), oldest first, so work cut off by the last exit runs again from
    // its start; all in one enqueue_tasks, whose failure is returned.
    Status resume_incomplete_tasks() const;

    // Closes the queue, asks the running executors to stop and waits until
    // every worker has recorded its current task and ended. Ids still in the
    // queue stay queued in the database for the next start. Safe to call more
    // than once.
    void stop() const;

    // Waits until the queue is drained and no worker runs a task: every id
    // sent before the call has been run (or skipped) and its outcome recorded.
    // False when `limit` passes first, or when the scheduler stops with ids
    // still queued.
    bool wait_until_idle(std::chrono::milliseconds limit) const;

    std::size_t worker_count() const;

private:
    struct Shared;
    explicit Scheduler(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    std::shared_ptr<Shared> shared_;
};

}  // namespace vantro::core::scheduler
