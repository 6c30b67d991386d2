/*
 * Forwards each page command to the workflow automation repository held by the application state
 * and hands its result or error back; only the update chooses between two calls.
 */
#include "api/workflow_automation.h"

#include "app_state/app_state.h"

namespace vantro::api::workflow_automation {

Status create_workflow_automation_tasks(CreateWorkflowAutomationTasksPayload payload, const app_state::AppState& state) {
    return state.workflow_automation().insert(payload.tasks);
}

Status update_workflow_automation_task(UpdateWorkflowAutomationTaskPayload payload, const app_state::AppState& state) {
    // Without an expected status the write does not depend on the stored one.
    if (!payload.expected_status) return state.workflow_automation().update(payload.task);
    // TRY returns a repository error as it is; false means the status no longer matched, and gets
    // its own fixed text. Comparing and writing stay in one repository call, so no earlier read
    // here can go stale.
    if (!TRY(state.workflow_automation().update_if_status(payload.task, *payload.expected_status)))
        return Error{std::string(kWorkflowTaskChanged)};
    return ok();
}

Result<std::optional<WorkflowAutomationTaskRow>> get_workflow_automation_task(GetWorkflowAutomationTaskPayload payload,
                                                                              const app_state::AppState& state) {
    return state.workflow_automation().get(payload.id);
}

Result<std::vector<WorkflowAutomationTaskRow>> list_workflow_automation_tasks(const app_state::AppState& state) {
    return state.workflow_automation().list();
}

Result<std::optional<WorkflowAutomationTaskRow>> try_claim_workflow_automation_task(const app_state::AppState& state) {
    return state.workflow_automation().claim_next();
}

Result<std::int64_t> count_workflow_automation_queued_running_tasks(const app_state::AppState& state) {
    // Which statuses count is decided by the repository, not here.
    return state.workflow_automation().count_active();
}

}  // namespace vantro::api::workflow_automation
