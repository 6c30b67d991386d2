// The task model of the product's own rules. The record and its words live
// with the database, which stores them; the rules over them live here: how a
// task is made, how a group is stored, and the status operations that the
// commands, the scheduler and the executors call. Each operation is a short
// series of repository calls; none holds the database lock across two of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/db/task_record.h"
#include "infra/db/task_repository.h"
#include "platform/result.h"

namespace vantro::core::task {

using infra::db::ExecutorType;
using infra::db::JsonValue;
using infra::db::Task;
using infra::db::TaskGroupResult;
using infra::db::TaskPage;
using infra::db::TaskPageQuery;
using infra::db::TaskRepository;
using infra::db::TaskRole;
using infra::db::TaskStatus;
using infra::db::TaskSummaryCounts;

// The input key under which a cloud task keeps its access token, always in
// protected form.
inline constexpr std::string_view kCloudAccessTokenKey = "__cloudAccessToken";
// The input key of the points ledger cycle that debits and refunds carry.
inline constexpr std::string_view kCloudPointsLedgerCycleKey = "__cloudPointsLedgerCycle";

// What a creator supplies; new_task adds the rest.
struct NewTask {
    std::string product_type;
    std::string product_version;
    std::string product_name;
    std::string file_path;
    std::optional<std::string> parent_id;
    JsonValue input = JsonValue::object();
    std::int32_t points_spent = 0;
    ExecutorType executor_type = ExecutorType::Local;
    TaskRole task_role = TaskRole::ExecutableRoot;
};

// A pending task at progress 0, created and updated now, its id "task-{}"
// from the process's one nanosecond generator, so no two tasks share an id.
// Fails with "system clock before unix epoch".
Result<Task> new_task(NewTask fields);

// True for success, failed, canceled and partial_success.
bool is_finished(TaskStatus status);

// Builds the root (no parent, role group_root) and the children (parent the
// root, role child), all pending, without storing them.
Result<TaskGroupResult> new_task_group(NewTask root, std::vector<NewTask> children);

// Builds the group as new_task_group does and stores it in one transaction:
// either the whole group is stored or nothing. The records are those built.
Result<TaskGroupResult> create_task_group(const TaskRepository& tasks, NewTask root, std::vector<NewTask> children);

// The task, a group root with its child counts; absent when no task has the id.
Result<std::optional<Task>> get_task(const TaskRepository& tasks, std::string_view id);
// Top-level tasks, newest first, group roots with their child counts.
Result<std::vector<Task>> list_tasks(const TaskRepository& tasks);
Result<std::vector<Task>> list_recent_tasks(const TaskRepository& tasks, std::uint64_t limit);
Result<TaskPage> list_tasks_page(const TaskRepository& tasks, const TaskPageQuery& query);

// "task not found: {}" for an unknown id, "running task cannot be canceled in
// V1" for a running one; a task in another finished state stays as it is and
// the call succeeds. The task's group is recomputed.
Status cancel_task(const TaskRepository& tasks, std::string_view id);

struct RetryResult {
    Task task;   // as read back
    bool reset;  // false: the task was not failed or canceled and nothing was written
};
// A failed or canceled task back to pending with a fresh points ledger cycle
// in its input. Only a task that was reset may be queued again, so a task
// never reaches the workers twice. "task not found after retry: {}" when no
// task has the id.
Result<RetryResult> retry_task(const TaskRepository& tasks, std::string_view id);

// A worker's guarded writes (see TaskRepository::start_running), each
// followed by the recomputation of the task's group when it wrote the row.
// False when the task had moved on and nothing was written. A failed
// recomputation is the write's error; the write itself stays.
Result<bool> start_task(const TaskRepository& tasks, std::string_view id);
Result<bool> set_running_progress(const TaskRepository& tasks, std::string_view id, float progress);
Result<bool> set_running_progress_output(const TaskRepository& tasks, std::string_view id, float progress,
                                         const JsonValue& output);

// Recomputes the group of a child task; does nothing for a task without a
// parent or an id that is not stored.
Status refresh_parent_status(const TaskRepository& tasks, std::string_view id);

}  // namespace vantro::core::task
