/*
 * Holds the rules for making tasks and moving them between states, on top of single repository
 * calls. new_task and new_task_group only build records, and create_task_group also stores them.
 * Reads go through child_counts so that group roots carry their counts, and cancellations and
 * worker writes end in refresh_parent_status so that a root follows its children. As no lock spans
 * two calls, whether a status may still change is decided by the repository's guarded statement
 * and not by an earlier read.
 */
#include "core/task/task_model.h"

#include <string>

#include "platform/clock.h"
#include "platform/random_id.h"

namespace vantro::core::task {
namespace {

// A random version-4 UUID as 32 lower-case hexadecimal digits, without hyphens.
Result<std::string> random_ledger_cycle() {
    std::string uuid = TRY(platform::random_uuid_v4());
    // The 36 characters of the text form less its 4 hyphens leave 32.
    std::erase(uuid, '-');
    return uuid;
}

}  // namespace

Result<Task> new_task(NewTask fields) {
    // Read once and used for both times below, so a new task has equal created_at and updated_at.
    auto now = platform::unix_millis_checked();
    if (!now) return fail("system clock before unix epoch");
    Task task;
    task.id = fmt::format("task-{}", platform::unique_unix_nanos());
    task.product_type = std::move(fields.product_type);
    task.product_version = std::move(fields.product_version);
    task.product_name = std::move(fields.product_name);
    task.file_path = std::move(fields.file_path);
    task.points_spent = fields.points_spent;
    task.executor_type = fields.executor_type;
    task.status = TaskStatus::Pending;
    task.input = std::move(fields.input);
    task.progress = 0.0f;
    task.created_at = *now;
    task.updated_at = *now;
    task.parent_id = std::move(fields.parent_id);
    task.task_role = fields.task_role;
    return task;
}

bool is_finished(TaskStatus status) {
    return status == TaskStatus::Success || status == TaskStatus::Failed || status == TaskStatus::Canceled ||
           status == TaskStatus::PartialSuccess;
}

// The root is built first because the children need its id as their parent. Whatever parent or
// role the caller set is overwritten, and one record that cannot be built fails the whole group.
// An empty list gives a root without children.
Result<TaskGroupResult> new_task_group(NewTask root, std::vector<NewTask> children) {
    root.parent_id.reset();
    root.task_role = TaskRole::GroupRoot;
    TaskGroupResult group{TRY(new_task(std::move(root))), {}};
    group.children.reserve(children.size());
    for (auto& child : children) {
        child.parent_id = group.root.id;
        child.task_role = TaskRole::Child;
        group.children.push_back(TRY(new_task(std::move(child))));
    }
    return group;
}

Result<TaskGroupResult> create_task_group(const TaskRepository& tasks, NewTask root, std::vector<NewTask> children) {
    TaskGroupResult group = TRY(new_task_group(std::move(root), std::move(children)));
    std::vector<Task> rows;
    rows.reserve(group.children.size() + 1);
    // The rows are copies, so `group` stays whole for the answer; the root goes ahead of the
    // children that name it.
    rows.push_back(group.root);
    rows.insert(rows.end(), group.children.begin(), group.children.end());
    TRY(tasks.insert_all(rows));
    return group;
}

Result<std::optional<Task>> get_task(const TaskRepository& tasks, std::string_view id) {
    auto found = TRY(tasks.get(id));
    if (!found || found->task_role != TaskRole::GroupRoot) return found;
    // child_counts fills in a list in place, so the single root is wrapped in one and taken out
    // again. Other tasks have returned above without this second query.
    std::vector<Task> one{std::move(*found)};
    TRY(tasks.child_counts(one));
    return std::optional<Task>(std::move(one.front()));
}

Result<std::vector<Task>> list_tasks(const TaskRepository& tasks) {
    auto listed = TRY(tasks.list_top_level());
    TRY(tasks.child_counts(listed));
    return listed;
}

Result<std::vector<Task>> list_recent_tasks(const TaskRepository& tasks, std::uint64_t limit) {
    auto listed = TRY(tasks.list_recent(limit));
    TRY(tasks.child_counts(listed));
    return listed;
}

Result<TaskPage> list_tasks_page(const TaskRepository& tasks, const TaskPageQuery& query) {
    auto page = TRY(tasks.list_page(query));
    TRY(tasks.child_counts(page.tasks));
    return page;
}

Status cancel_task(const TaskRepository& tasks, std::string_view id) {
    auto found = TRY(get_task(tasks, id));
    if (!found) return fail("task not found: {}", id);
    if (found->status == TaskStatus::Running) return fail("running task cannot be canceled in V1");
    // The statement's own guard decides: a task that started running since
    // it was read is left running.
    TRY(tasks.cancel(id));
    // Runs also when the guard left the row alone; the group is then just worked out again from
    // its rows.
    return refresh_parent_status(tasks, id);
}

Result<RetryResult> retry_task(const TaskRepository& tasks, std::string_view id) {
    bool reset = TRY(tasks.reset_for_retry(id));
    // The new cycle is written only after a real reset, so a task in any other status keeps the
    // cycle it has.
    if (reset) {
        JsonValue patch = JsonValue::object();
        patch[std::string(kCloudPointsLedgerCycleKey)] = TRY(random_ledger_cycle());
        TRY(tasks.merge_input(id, patch));
    }
    auto reloaded = TRY(get_task(tasks, id));
    if (!reloaded) return fail("task not found after retry: {}", id);
    return RetryResult{std::move(*reloaded), reset};
}

namespace {

// Shared tail of the three worker writes below. Their TRY returns a failed write before this is
// entered, so `written` tells apart only a changed row and one that had moved on.
Result<bool> refreshed_when_written(const TaskRepository& tasks, std::string_view id, bool written) {
    if (!written) return false;
    TRY(refresh_parent_status(tasks, id));
    return true;
}

}  // namespace

Result<bool> start_task(const TaskRepository& tasks, std::string_view id) {
    return refreshed_when_written(tasks, id, TRY(tasks.start_running(id)));
}

Result<bool> set_running_progress(const TaskRepository& tasks, std::string_view id, float progress) {
    return refreshed_when_written(tasks, id, TRY(tasks.set_running_progress(id, progress)));
}

Result<bool> set_running_progress_output(const TaskRepository& tasks, std::string_view id, float progress,
                                         const JsonValue& output) {
    return refreshed_when_written(tasks, id, TRY(tasks.set_running_progress_output(id, progress, output)));
}

Status refresh_parent_status(const TaskRepository& tasks, std::string_view id) {
    // Read again just to learn the parent, as the callers hold no more than the id.
    auto found = TRY(tasks.get(id));
    if (!found || !found->parent_id) return ok();
    return tasks.refresh_parent_aggregate(*found->parent_id);
}

}  // namespace vantro::core::task
