/*
 * Carries out the task commands through the task store, the application state and the cloud sync.
 * Every task returned to the page first passes through for_page, which removes the tokens from its
 * input; a new command that returns tasks has to do the same. The overloads for lists and optional
 * tasks apply the single-task one, and a failure from the layers below is returned unchanged.
 */
#include "api/tasks.h"

#include "app_state/app_state.h"
#include "core/cloud_sync/sync_pass.h"
#include "core/task/input_tokens.h"
#include "core/task/task_model.h"

namespace vantro::api::tasks {
namespace {

using infra::db::JsonValue;

std::vector<Task> for_page(std::vector<Task> listed) {
    // The qualified name is needed: the overloads in this unnamed namespace hide the single-task
    // one from a plain call.
    for (auto& task : listed) task = tasks::for_page(std::move(task));
    return listed;
}

std::optional<Task> for_page(std::optional<Task> found) {
    if (!found) return found;
    // Qualified here as well; a plain call would turn the task back into an optional and call this
    // same function without end.
    return tasks::for_page(std::move(*found));
}

}  // namespace

// Takes the task by value, so the tokens are removed only from the copy bound for the page.
Task for_page(Task task) {
    core::task::remove_input_tokens(task.input);
    return task;
}

Result<Task> create_task(CreateTaskPayload payload, const app_state::AppState& state) {
    // Has to come before the token is stored, since only an object can take a key.
    if (!payload.input.is_object()) return fail("task input must be a JSON object");
    // A token sent beside the input replaces one already in it under the same key; when none is
    // sent, the input stays as it came.
    if (payload.access_token)
        payload.input[std::string(core::task::kCloudAccessTokenKey)] = std::move(*payload.access_token);
    auto created = TRY(state.create_task(payload.product_type, std::move(payload.input), std::nullopt,
                                         core::task::TaskRole::ExecutableRoot));
    return for_page(std::move(created));
}

Result<std::vector<Task>> list_tasks(const app_state::AppState& state) {
    return for_page(TRY(core::task::list_tasks(state.tasks())));
}

Result<TaskPage> list_tasks_page(ListTasksPagePayload payload, const app_state::AppState& state) {
    core::task::TaskPageQuery query;
    query.offset = payload.offset;
    query.limit = payload.limit;
    query.status_filter = std::move(payload.status_filter);
    query.created_from_ms = payload.created_from_ms;
    query.created_to_ms = payload.created_to_ms;
    query.search_text = std::move(payload.file_query);
    TaskPage page = TRY(core::task::list_tasks_page(state.tasks(), query));
    // Only the tasks are rewritten; the rest of the page goes out as the store gave it.
    page.tasks = for_page(std::move(page.tasks));
    return page;
}

Result<std::optional<Task>> get_task(GetTaskPayload payload, const app_state::AppState& state) {
    return for_page(TRY(core::task::get_task(state.tasks(), payload.task_id)));
}

Result<std::optional<Task>> cancel_task(TaskActionPayload payload, const app_state::AppState& state) {
    // A failed cancel returns here. Otherwise the task is read again, so the answer shows it as
    // stored after the cancel.
    TRY(core::task::cancel_task(state.tasks(), payload.task_id));
    return for_page(TRY(core::task::get_task(state.tasks(), payload.task_id)));
}

Result<Task> retry_task(TaskActionPayload payload, const app_state::AppState& state) {
    return for_page(TRY(state.retry_task(payload.task_id)));
}

Result<TaskGroupResult> create_task_group(CreateTaskGroupPayload payload, const app_state::AppState& state) {
    // The token is passed beside the inputs, not written into them here as create_task does.
    TaskGroupResult group =
        TRY(state.create_task_group(payload.product_type, std::move(payload.inputs), payload.access_token));
    // The root and the children are separate fields, and each has to be cleaned.
    group.root = for_page(std::move(group.root));
    group.children = for_page(std::move(group.children));
    return group;
}

Result<std::vector<Task>> list_task_children(ListTaskChildrenPayload payload, const app_state::AppState& state) {
    return for_page(TRY(state.tasks().list_children(payload.parent_id)));
}

Result<std::vector<Task>> list_tasks_recent(ListTasksRecentPayload payload, const app_state::AppState& state) {
    return for_page(TRY(core::task::list_recent_tasks(state.tasks(), payload.limit)));
}

Result<TaskSummaryCounts> task_summary_counts(const app_state::AppState& state) {
    // Counts carry no task input, so there is nothing to remove.
    return state.tasks().summary_counts();
}

Result<std::vector<Task>> sync_cloud_tasks(const app_state::AppState& state) {
    return for_page(TRY(core::cloud_sync::sync_pending_cloud_tasks(state.cloud_sync_context())));
}

Result<std::vector<Task>> sync_cloud_tasks_for_page(SyncCloudTasksPagePayload payload,
                                                    const app_state::AppState& state) {
    // Passes on just the ids the page sent, where sync_cloud_tasks names no tasks.
    return for_page(
        TRY(core::cloud_sync::sync_cloud_tasks_for_page(state.cloud_sync_context(), payload.local_task_ids)));
}

}  // namespace vantro::api::tasks
