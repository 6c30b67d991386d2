/*
 * Defines the JSON form of the task records: each descriptor pairs a camelCase key with the member
 * behind it. A descriptor is a function-local static, built on the first call, which C++
 * guarantees to be thread-safe, and returned by reference, so callers share one object. Renaming a
 * member leaves the JSON unchanged, but renaming a key changes what its readers must look for.
 */
#include "infra/db/task_record.h"

namespace vantro::infra::db {

using infra::json::field;
using infra::json::Presence;

// Presence::Optional marks exactly the std::optional members, and the two have to be kept in step.
// The child counts add skip_when_none, so a task without them has no childTotal key at all. A
// member added to Task but not listed here is compared by operator== yet has no key in the JSON.
const RecordDescriptor<Task>& Task::descriptor() {
    static const RecordDescriptor<Task> d{
        "Task",
        {
            field("id", &Task::id),
            field("productType", &Task::product_type),
            field("productVersion", &Task::product_version),
            field("productName", &Task::product_name),
            field("filePath", &Task::file_path),
            field("pointsSpent", &Task::points_spent),
            field("executorType", &Task::executor_type),
            field("status", &Task::status),
            field("input", &Task::input),
            field("output", &Task::output, Presence::Optional),
            field("cloudResult", &Task::cloud_result, Presence::Optional),
            field("progress", &Task::progress, Presence::Optional),
            field("error", &Task::error, Presence::Optional),
            field("createdAt", &Task::created_at),
            field("updatedAt", &Task::updated_at),
            field("parentId", &Task::parent_id, Presence::Optional),
            field("taskRole", &Task::task_role),
            field("childTotal", &Task::child_total, Presence::Optional).skip_when_none(),
            field("childSuccess", &Task::child_success, Presence::Optional).skip_when_none(),
            field("childFailed", &Task::child_failed, Presence::Optional).skip_when_none(),
        }};
    return d;
}

// total can exceed the length of tasks: with 45 matches and a page of 20, tasks holds 20 entries
// and total is 45.
const RecordDescriptor<TaskPage>& TaskPage::descriptor() {
    static const RecordDescriptor<TaskPage> d{"TaskPage",
                                              {
                                                  field("tasks", &TaskPage::tasks),
                                                  field("total", &TaskPage::total),
                                              }};
    return d;
}

// A new TaskStatus needs a counter in the struct and a field here as well as its word. The key
// partialSuccess differs from the stored word partial_success.
const RecordDescriptor<TaskSummaryCounts>& TaskSummaryCounts::descriptor() {
    static const RecordDescriptor<TaskSummaryCounts> d{
        "TaskSummaryCounts",
        {
            field("total", &TaskSummaryCounts::total),
            field("pending", &TaskSummaryCounts::pending),
            field("queued", &TaskSummaryCounts::queued),
            field("running", &TaskSummaryCounts::running),
            field("success", &TaskSummaryCounts::success),
            field("failed", &TaskSummaryCounts::failed),
            field("canceled", &TaskSummaryCounts::canceled),
            field("partialSuccess", &TaskSummaryCounts::partial_success),
        }};
    return d;
}

const RecordDescriptor<TaskGroupResult>& TaskGroupResult::descriptor() {
    static const RecordDescriptor<TaskGroupResult> d{"TaskGroupResult",
                                                     {
                                                         field("root", &TaskGroupResult::root),
                                                         field("children", &TaskGroupResult::children),
                                                     }};
    return d;
}

}  // namespace vantro::infra::db
