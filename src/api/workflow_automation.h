// The commands behind the page's batch automation: store a batch of records,
// read and list them, hand out the next queued one, write one back after each
// step, and count the unfinished ones. The records pass through unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "api/binding.h"
#include "api/payloads/workflow_automation_payloads.h"
#include "platform/result.h"

namespace vantro::api::workflow_automation {

// The answer of an update whose expected status no longer holds; nothing was written.
inline constexpr std::string_view kWorkflowTaskChanged = "app_state_workflow_task_changed";

Status create_workflow_automation_tasks(CreateWorkflowAutomationTasksPayload payload, const app_state::AppState& state);
Status update_workflow_automation_task(UpdateWorkflowAutomationTaskPayload payload, const app_state::AppState& state);
Result<std::optional<WorkflowAutomationTaskRow>> get_workflow_automation_task(GetWorkflowAutomationTaskPayload payload,
                                                                              const app_state::AppState& state);
Result<std::vector<WorkflowAutomationTaskRow>> list_workflow_automation_tasks(const app_state::AppState& state);
Result<std::optional<WorkflowAutomationTaskRow>> try_claim_workflow_automation_task(const app_state::AppState& state);
Result<std::int64_t> count_workflow_automation_queued_running_tasks(const app_state::AppState& state);

}  // namespace vantro::api::workflow_automation
